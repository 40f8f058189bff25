// JSON operations of every record, all driven by the declarations in
// record_schema.hpp.

#include "records/record_schema.hpp"

namespace qn {

using json::read_text;
using json::read_value;
using json::to_compact;
using json::write_compact;

// ---- backend status ----
void BackendHealth::serialize(std::string& out) const {
  // Appends the compact JSON to out without clearing it, so a caller can place this record inside
  // a larger document; the members and their order come from json::Schema<BackendHealth>.
  write_compact(*this, out);
}
std::string BackendHealth::to_ipc_json() const {
  // A new string holding only this record's compact form, used as a command's result text.
  return to_compact(*this);
}
void WireGuardInstallStatus::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string WireGuardInstallStatus::to_ipc_json() const {
  return to_compact(*this);
}
void TunnelStats::serialize(std::string& out) const {
  write_compact(*this, out);
}
void ActiveTunnel::serialize(std::string& out) const {
  write_compact(*this, out);
}
void DiagnosticsReport::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string DiagnosticsReport::to_ipc_json() const {
  return to_compact(*this);
}

// ---- tunnel material ----
std::expected<InterfaceConfig, std::string> InterfaceConfig::deserialize(std::string_view text) {
  // Parses the whole text and fills the record through its schema; a parse or schema failure comes
  // back as the error string, not as an exception.
  return read_text<InterfaceConfig>(text);
}
std::expected<InterfaceConfig, std::string> InterfaceConfig::deserialize(const json::Value& v) {
  // The same schema read, but from a value that has already been parsed, such as a command
  // argument.
  return read_value<InterfaceConfig>(v);
}
std::expected<PeerConfig, std::string> PeerConfig::deserialize(std::string_view text) {
  return read_text<PeerConfig>(text);
}
std::expected<PeerConfig, std::string> PeerConfig::deserialize(const json::Value& v) {
  return read_value<PeerConfig>(v);
}
std::expected<TunnelMaterial, std::string> TunnelMaterial::deserialize(std::string_view text) {
  return read_text<TunnelMaterial>(text);
}
std::expected<TunnelMaterial, std::string> TunnelMaterial::deserialize(const json::Value& v) {
  return read_value<TunnelMaterial>(v);
}

// ---- catalogue ----
void ProductDomains::serialize(std::string& out) const {
  write_compact(*this, out);
}
void PlanSummary::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string PlanSummary::list_to_ipc_json(const std::vector<PlanSummary>& plans) {
  // The whole vector is written as one compact JSON array, each element through
  // json::Schema<PlanSummary>.
  return to_compact(plans);
}
void NodeSummary::serialize(std::string& out) const {
  write_compact(*this, out);
}
void DesktopBootstrap::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::expected<PublicBootstrapPayload, std::string> PublicBootstrapPayload::deserialize(
    std::string_view text) {
  return read_text<PublicBootstrapPayload>(text);
}
void PublicBootstrapPayload::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string PublicBootstrapPayload::to_ipc_json() const {
  return to_compact(*this);
}

// ---- account ----
std::expected<SessionUser, std::string> SessionUser::deserialize(std::string_view text) {
  return read_text<SessionUser>(text);
}
void SessionUser::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::expected<SessionSubscription, std::string> SessionSubscription::deserialize(
    std::string_view text) {
  return read_text<SessionSubscription>(text);
}
void SessionSubscription::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::expected<AuthResponse, std::string> AuthResponse::deserialize(std::string_view text) {
  return read_text<AuthResponse>(text);
}
std::expected<VerificationCodeResponse, std::string> VerificationCodeResponse::deserialize(
    std::string_view text) {
  return read_text<VerificationCodeResponse>(text);
}
void VerificationCodeResponse::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string VerificationCodeResponse::to_ipc_json() const {
  return to_compact(*this);
}

// ---- session snapshot ----
void AuthSnapshot::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string AuthSnapshot::serialize_pretty() const {
  // This pretty form is the exact text that SessionStore::save writes to the session file.
  return json::to_pretty(*this);
}
std::expected<AuthSnapshot, std::string> AuthSnapshot::deserialize(std::string_view text) {
  // Reads the same schema that load in session_store.cpp uses, so a session file this accepts is
  // one load accepts.
  return read_text<AuthSnapshot>(text);
}

// ---- provisioning ----
void ClientSessionRequest::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::expected<ProvisionedPeer, std::string> ProvisionedPeer::deserialize(std::string_view text) {
  return read_text<ProvisionedPeer>(text);
}
std::expected<ProvisionedConnectProfile, std::string> ProvisionedConnectProfile::deserialize(
    std::string_view text) {
  return read_text<ProvisionedConnectProfile>(text);
}
std::expected<ClientSessionResponse, std::string> ClientSessionResponse::deserialize(
    std::string_view text) {
  return read_text<ClientSessionResponse>(text);
}

// ---- command arguments ----
std::expected<AuthRequest, std::string> AuthRequest::deserialize(const json::Value& v) {
  return read_value<AuthRequest>(v);
}
std::expected<VerificationCodeRequest, std::string> VerificationCodeRequest::deserialize(
    const json::Value& v) {
  return read_value<VerificationCodeRequest>(v);
}
std::expected<ConnectTunnelRequest, std::string> ConnectTunnelRequest::deserialize(
    const json::Value& v) {
  return read_value<ConnectTunnelRequest>(v);
}
std::expected<DisconnectTunnelRequest, std::string> DisconnectTunnelRequest::deserialize(
    const json::Value& v) {
  return read_value<DisconnectTunnelRequest>(v);
}
std::expected<ConnectionActionRequest, std::string> ConnectionActionRequest::deserialize(
    const json::Value& v) {
  return read_value<ConnectionActionRequest>(v);
}

// ---- controller status ----
std::string_view to_string(VpnPhase phase) {
  // Every enumerator has its own lower-case name; these names are what serialize writes for a
  // phase.
  switch (phase) {
    case VpnPhase::idle:
      return "idle";
    case VpnPhase::connecting:
      return "connecting";
    case VpnPhase::connected:
      return "connected";
    case VpnPhase::disconnecting:
      return "disconnecting";
    case VpnPhase::error:
      return "error";
  }
  // Reached only for a value that matches none of the enumerators, for example an integer cast to
  // VpnPhase; it reads as "idle", the same as a real idle phase.
  return "idle";
}
void serialize(VpnPhase phase, std::string& out) {
  // Written as a quoted JSON string, so a connected phase appears as "connected" with its quotes
  // inside a record.
  json::write_string(to_string(phase), out);
}
void VpnStatus::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string VpnStatus::to_ipc_json() const {
  return to_compact(*this);
}
void ApiConfig::serialize(std::string& out) const {
  write_compact(*this, out);
}
void BootstrapState::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string BootstrapState::to_ipc_json() const {
  return to_compact(*this);
}
void ConnectionActionResult::serialize(std::string& out) const {
  write_compact(*this, out);
}
std::string ConnectionActionResult::to_ipc_json() const {
  return to_compact(*this);
}

// ---- error record ----
json::Value AppError::to_json_value() const {
  // Built by hand as a json::Value rather than through a schema, so the four members code,
  // message, details and retryable are always present in this order of insertion.
  json::Object object;
  object.emplace("code", json::Value(code));
  object.emplace("message", json::Value(message));
  // An absent details becomes an explicit JSON null instead of being left out, so readers always
  // find the member.
  object.emplace("details", details ? json::Value(*details) : json::Value(nullptr));
  object.emplace("retryable", json::Value(retryable));
  return json::Value(std::move(object));
}

void serialize_last_error(const std::optional<AppError>& error, std::string& out) {
  // Writes only the member "lastError" and its value, with no braces and no comma; the caller must
  // be inside an object and supply the separators around it.
  json::write_string("lastError", out);
  out += ':';
  // The optional is written through write_compact, so a present error uses AppError's JSON form.
  write_compact(error, out);
}

}  // namespace qn
