/*
 * Gives a set of records a Schema specialization, made of a name string and a tuple of field
 * entries. Each entry pairs a JSON member name with a pointer to the C++ member. QN_FIELD only
 * shortens the spelling of field(json_name, &Record::member), and it is undefined at the end so no
 * includer sees it. JSON names are camelCase while members are snake_case, and a few differ by
 * more than case, so the schema string, not the member's own name, fixes each key. Entries appear
 * in the order the records declare their members.
 */
#pragma once

// The JSON declaration of every record: members in declaration order with
// their JSON names. Internal to the records' implementation.

#include "records/json_schema.hpp"
#include "records/records.hpp"

namespace qn::json {

// Record is repeated in every use because a member pointer needs its class. A wrong record or
// member name therefore fails to compile rather than mapping the wrong member.
#define QN_FIELD(Record, json_name, member) field(json_name, &Record::member)

// code, message, details and retryable map to JSON members with the same names, in this order.
template <>
struct Schema<AppError> {
  static constexpr std::string_view name = "AppError";
  static constexpr auto fields = std::tuple{
      QN_FIELD(AppError, "code", code), QN_FIELD(AppError, "message", message),
      QN_FIELD(AppError, "details", details), QN_FIELD(AppError, "retryable", retryable)};
};

// requiresAdmin, configRoot, wireguardExe and wgExe differ from their members only in case and
// underscores. A rename on either side must also update the string here.
template <>
struct Schema<BackendHealth> {
  static constexpr std::string_view name = "BackendHealth";
  static constexpr auto fields = std::tuple{
      QN_FIELD(BackendHealth, "provider", provider),
      QN_FIELD(BackendHealth, "supported", supported),
      QN_FIELD(BackendHealth, "ready", ready),
      QN_FIELD(BackendHealth, "requiresAdmin", requires_admin),
      QN_FIELD(BackendHealth, "configRoot", config_root),
      QN_FIELD(BackendHealth, "wireguardExe", wireguard_exe),
      QN_FIELD(BackendHealth, "wgExe", wg_exe),
      QN_FIELD(BackendHealth, "notes", notes),
  };
};

// The record has six entries: installerCached and installerPath describe the installer, and
// downloadUrl carries download_url.
template <>
struct Schema<WireGuardInstallStatus> {
  static constexpr std::string_view name = "WireGuardInstallStatus";
  static constexpr auto fields = std::tuple{
      QN_FIELD(WireGuardInstallStatus, "installed", installed),
      QN_FIELD(WireGuardInstallStatus, "wireguardExe", wireguard_exe),
      QN_FIELD(WireGuardInstallStatus, "wgExe", wg_exe),
      QN_FIELD(WireGuardInstallStatus, "installerCached", installer_cached),
      QN_FIELD(WireGuardInstallStatus, "installerPath", installer_path),
      QN_FIELD(WireGuardInstallStatus, "downloadUrl", download_url),
  };
};

// rawShowOutput is also a key of DiagnosticsReport. The two entries are independent, so renaming
// one does not rename the other.
template <>
struct Schema<TunnelStats> {
  static constexpr std::string_view name = "TunnelStats";
  static constexpr auto fields = std::tuple{
      QN_FIELD(TunnelStats, "endpoint", endpoint),
      QN_FIELD(TunnelStats, "latestHandshake", latest_handshake),
      QN_FIELD(TunnelStats, "transfer", transfer),
      QN_FIELD(TunnelStats, "rawShowOutput", raw_show_output),
  };
};

// nodeId, displayName and tunnelName are spelled exactly as in ConnectTunnelRequest and the
// provisioned profile.
template <>
struct Schema<ActiveTunnel> {
  static constexpr std::string_view name = "ActiveTunnel";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ActiveTunnel, "nodeId", node_id),
      QN_FIELD(ActiveTunnel, "displayName", display_name),
      QN_FIELD(ActiveTunnel, "tunnelName", tunnel_name),
      QN_FIELD(ActiveTunnel, "serviceName", service_name),
      QN_FIELD(ActiveTunnel, "connected", connected),
      QN_FIELD(ActiveTunnel, "configPath", config_path),
      QN_FIELD(ActiveTunnel, "stats", stats),
  };
};

// backend and activeTunnel use the same keys as the matching VpnStatus entries.
template <>
struct Schema<DiagnosticsReport> {
  static constexpr std::string_view name = "DiagnosticsReport";
  static constexpr auto fields = std::tuple{
      QN_FIELD(DiagnosticsReport, "backend", backend),
      QN_FIELD(DiagnosticsReport, "activeTunnel", active_tunnel),
      QN_FIELD(DiagnosticsReport, "rawShowOutput", raw_show_output),
      QN_FIELD(DiagnosticsReport, "managerLogExcerpt", manager_log_excerpt),
      QN_FIELD(DiagnosticsReport, "recommendations", recommendations),
  };
};

// dnsServers and listenPort are the camelCase forms of dns_servers and listen_port.
template <>
struct Schema<InterfaceConfig> {
  static constexpr std::string_view name = "InterfaceConfig";
  static constexpr auto fields = std::tuple{
      QN_FIELD(InterfaceConfig, "privateKey", private_key),
      QN_FIELD(InterfaceConfig, "addresses", addresses),
      QN_FIELD(InterfaceConfig, "dnsServers", dns_servers),
      QN_FIELD(InterfaceConfig, "mtu", mtu),
      QN_FIELD(InterfaceConfig, "listenPort", listen_port),
  };
};

template <>
struct Schema<PeerConfig> {
  static constexpr std::string_view name = "PeerConfig";
  static constexpr auto fields = std::tuple{
      QN_FIELD(PeerConfig, "publicKey", public_key),
      QN_FIELD(PeerConfig, "presharedKey", preshared_key),
      QN_FIELD(PeerConfig, "allowedIps", allowed_ips),
      QN_FIELD(PeerConfig, "endpoint", endpoint),
      QN_FIELD(PeerConfig, "persistentKeepalive", persistent_keepalive),
  };
};

// The member interface_config is read and written under the key "interface", one of the entries
// where the key is not just a case change of the member name.
template <>
struct Schema<TunnelMaterial> {
  static constexpr std::string_view name = "TunnelMaterial";
  static constexpr auto fields = std::tuple{
      QN_FIELD(TunnelMaterial, "endpoint", endpoint),
      QN_FIELD(TunnelMaterial, "interface", interface_config),
      QN_FIELD(TunnelMaterial, "peers", peers),
  };
};

// The first entry's JSON key is "name". This is a member of the record, apart from the
// specialization's static name "ProductDomains".
template <>
struct Schema<ProductDomains> {
  static constexpr std::string_view name = "ProductDomains";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ProductDomains, "name", name),
      QN_FIELD(ProductDomains, "mainDomain", main_domain),
      QN_FIELD(ProductDomains, "wwwDomain", www_domain),
      QN_FIELD(ProductDomains, "supportDomain", support_domain),
      QN_FIELD(ProductDomains, "shareDomain", share_domain),
  };
};

// Here too the static name labels the record, while the "name" entry maps the plan's own name
// member.
template <>
struct Schema<PlanSummary> {
  static constexpr std::string_view name = "PlanSummary";
  static constexpr auto fields = std::tuple{
      QN_FIELD(PlanSummary, "id", id),
      QN_FIELD(PlanSummary, "name", name),
      QN_FIELD(PlanSummary, "priceCents", price_cents),
      QN_FIELD(PlanSummary, "durationDays", duration_days),
      QN_FIELD(PlanSummary, "deviceLimit", device_limit),
      QN_FIELD(PlanSummary, "description", description),
      QN_FIELD(PlanSummary, "highlight", highlight),
  };
};

// The entries are packed two per line, but the tuple order is still id, displayName, region,
// endpoint, status.
template <>
struct Schema<NodeSummary> {
  static constexpr std::string_view name = "NodeSummary";
  static constexpr auto fields = std::tuple{
      QN_FIELD(NodeSummary, "id", id),         QN_FIELD(NodeSummary, "displayName", display_name),
      QN_FIELD(NodeSummary, "region", region), QN_FIELD(NodeSummary, "endpoint", endpoint),
      QN_FIELD(NodeSummary, "status", status),
  };
};

// This is a one-entry tuple. The braces still build a std::tuple through class template argument
// deduction.
template <>
struct Schema<DesktopBootstrap> {
  static constexpr std::string_view name = "DesktopBootstrap";
  static constexpr auto fields =
      std::tuple{QN_FIELD(DesktopBootstrap, "wireguardDownloadUrl", wireguard_download_url)};
};

// Four entries in the order product, plans, nodes, desktop.
template <>
struct Schema<PublicBootstrapPayload> {
  static constexpr std::string_view name = "PublicBootstrapPayload";
  static constexpr auto fields = std::tuple{
      QN_FIELD(PublicBootstrapPayload, "product", product),
      QN_FIELD(PublicBootstrapPayload, "plans", plans),
      QN_FIELD(PublicBootstrapPayload, "nodes", nodes),
      QN_FIELD(PublicBootstrapPayload, "desktop", desktop),
  };
};

// With ten entries this is the longest list here. planName and deviceLimit reuse the keys that
// SessionSubscription also uses.
template <>
struct Schema<SessionUser> {
  static constexpr std::string_view name = "SessionUser";
  static constexpr auto fields = std::tuple{
      QN_FIELD(SessionUser, "id", id),
      QN_FIELD(SessionUser, "email", email),
      QN_FIELD(SessionUser, "role", role),
      QN_FIELD(SessionUser, "inviteCode", invite_code),
      QN_FIELD(SessionUser, "status", status),
      QN_FIELD(SessionUser, "memberId", member_id),
      QN_FIELD(SessionUser, "planName", plan_name),
      QN_FIELD(SessionUser, "daysRemaining", days_remaining),
      QN_FIELD(SessionUser, "deviceLimit", device_limit),
      QN_FIELD(SessionUser, "createdAt", created_at),
  };
};

// startsAt and expiresAt carry starts_at and expires_at. planId refers to a plan by its id.
template <>
struct Schema<SessionSubscription> {
  static constexpr std::string_view name = "SessionSubscription";
  static constexpr auto fields = std::tuple{
      QN_FIELD(SessionSubscription, "id", id),
      QN_FIELD(SessionSubscription, "planId", plan_id),
      QN_FIELD(SessionSubscription, "planName", plan_name),
      QN_FIELD(SessionSubscription, "deviceLimit", device_limit),
      QN_FIELD(SessionSubscription, "status", status),
      QN_FIELD(SessionSubscription, "startsAt", starts_at),
      QN_FIELD(SessionSubscription, "expiresAt", expires_at),
  };
};

// user and subscription share their keys with AuthSnapshot and ClientSessionResponse.
template <>
struct Schema<AuthResponse> {
  static constexpr std::string_view name = "AuthResponse";
  static constexpr auto fields = std::tuple{
      QN_FIELD(AuthResponse, "token", token),
      QN_FIELD(AuthResponse, "user", user),
      QN_FIELD(AuthResponse, "subscription", subscription),
  };
};

// maskedEmail and debugCode are separate entries beside email and expiresAt.
template <>
struct Schema<VerificationCodeResponse> {
  static constexpr std::string_view name = "VerificationCodeResponse";
  static constexpr auto fields = std::tuple{
      QN_FIELD(VerificationCodeResponse, "ok", ok),
      QN_FIELD(VerificationCodeResponse, "email", email),
      QN_FIELD(VerificationCodeResponse, "maskedEmail", masked_email),
      QN_FIELD(VerificationCodeResponse, "expiresAt", expires_at),
      QN_FIELD(VerificationCodeResponse, "debugCode", debug_code),
  };
};

// loggedIn maps logged_in, and deviceFingerprint uses the same key as in ClientSessionRequest.
template <>
struct Schema<AuthSnapshot> {
  static constexpr std::string_view name = "AuthSnapshot";
  static constexpr auto fields = std::tuple{
      QN_FIELD(AuthSnapshot, "loggedIn", logged_in),
      QN_FIELD(AuthSnapshot, "token", token),
      QN_FIELD(AuthSnapshot, "user", user),
      QN_FIELD(AuthSnapshot, "subscription", subscription),
      QN_FIELD(AuthSnapshot, "deviceFingerprint", device_fingerprint),
  };
};

// The request body keys in order: deviceName, deviceFingerprint, platform, nodeId.
template <>
struct Schema<ClientSessionRequest> {
  static constexpr std::string_view name = "ClientSessionRequest";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ClientSessionRequest, "deviceName", device_name),
      QN_FIELD(ClientSessionRequest, "deviceFingerprint", device_fingerprint),
      QN_FIELD(ClientSessionRequest, "platform", platform),
      QN_FIELD(ClientSessionRequest, "nodeId", node_id),
  };
};

// assignedIpv4 keeps the lower-case "v" of the member name assigned_ipv4.
template <>
struct Schema<ProvisionedPeer> {
  static constexpr std::string_view name = "ProvisionedPeer";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ProvisionedPeer, "assignedIpv4", assigned_ipv4),
      QN_FIELD(ProvisionedPeer, "publicKey", public_key),
      QN_FIELD(ProvisionedPeer, "status", status),
      QN_FIELD(ProvisionedPeer, "provisionedAt", provisioned_at),
  };
};

// material and peer are one entry each, listed after the four text keys.
template <>
struct Schema<ProvisionedConnectProfile> {
  static constexpr std::string_view name = "ProvisionedConnectProfile";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ProvisionedConnectProfile, "nodeId", node_id),
      QN_FIELD(ProvisionedConnectProfile, "displayName", display_name),
      QN_FIELD(ProvisionedConnectProfile, "tunnelName", tunnel_name),
      QN_FIELD(ProvisionedConnectProfile, "endpoint", endpoint),
      QN_FIELD(ProvisionedConnectProfile, "material", material),
      QN_FIELD(ProvisionedConnectProfile, "peer", peer),
  };
};

// connectProfile is the key for the member connect_profile.
template <>
struct Schema<ClientSessionResponse> {
  static constexpr std::string_view name = "ClientSessionResponse";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ClientSessionResponse, "user", user),
      QN_FIELD(ClientSessionResponse, "subscription", subscription),
      QN_FIELD(ClientSessionResponse, "connectProfile", connect_profile),
  };
};

// verificationCode is the last entry, and inviteCode is the same key that SessionUser uses.
template <>
struct Schema<AuthRequest> {
  static constexpr std::string_view name = "AuthRequest";
  static constexpr auto fields = std::tuple{
      QN_FIELD(AuthRequest, "email", email),
      QN_FIELD(AuthRequest, "password", password),
      QN_FIELD(AuthRequest, "planId", plan_id),
      QN_FIELD(AuthRequest, "inviteCode", invite_code),
      QN_FIELD(AuthRequest, "verificationCode", verification_code),
  };
};

// Two entries: email and purpose.
template <>
struct Schema<VerificationCodeRequest> {
  static constexpr std::string_view name = "VerificationCodeRequest";
  static constexpr auto fields = std::tuple{
      QN_FIELD(VerificationCodeRequest, "email", email),
      QN_FIELD(VerificationCodeRequest, "purpose", purpose),
  };
};

// Unlike ActiveTunnel, this request has no serviceName, connected or configPath entry.
template <>
struct Schema<ConnectTunnelRequest> {
  static constexpr std::string_view name = "ConnectTunnelRequest";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ConnectTunnelRequest, "nodeId", node_id),
      QN_FIELD(ConnectTunnelRequest, "displayName", display_name),
      QN_FIELD(ConnectTunnelRequest, "tunnelName", tunnel_name),
      QN_FIELD(ConnectTunnelRequest, "material", material),
  };
};

// The single key is tunnelName.
template <>
struct Schema<DisconnectTunnelRequest> {
  static constexpr std::string_view name = "DisconnectTunnelRequest";
  static constexpr auto fields =
      std::tuple{QN_FIELD(DisconnectTunnelRequest, "tunnelName", tunnel_name)};
};

// ConnectionActionResult repeats both of these keys and adds message.
template <>
struct Schema<ConnectionActionRequest> {
  static constexpr std::string_view name = "ConnectionActionRequest";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ConnectionActionRequest, "nodeId", node_id),
      QN_FIELD(ConnectionActionRequest, "connect", connect),
  };
};

// bridgeMessage is also a key of BootstrapState, and lastError is the only key that is unique to
// this record.
template <>
struct Schema<VpnStatus> {
  static constexpr std::string_view name = "VpnStatus";
  static constexpr auto fields = std::tuple{
      QN_FIELD(VpnStatus, "phase", phase),
      QN_FIELD(VpnStatus, "bridgeMessage", bridge_message),
      QN_FIELD(VpnStatus, "backend", backend),
      QN_FIELD(VpnStatus, "activeTunnel", active_tunnel),
      QN_FIELD(VpnStatus, "lastError", last_error),
  };
};

// wireguardDownloadUrl is also the key of DesktopBootstrap's only entry.
template <>
struct Schema<ApiConfig> {
  static constexpr std::string_view name = "ApiConfig";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ApiConfig, "baseUrl", base_url),
      QN_FIELD(ApiConfig, "wireguardDownloadUrl", wireguard_download_url),
  };
};

// Eight entries; the auth and api keys carry members named auth and api.
template <>
struct Schema<BootstrapState> {
  static constexpr std::string_view name = "BootstrapState";
  static constexpr auto fields = std::tuple{
      QN_FIELD(BootstrapState, "productName", product_name),
      QN_FIELD(BootstrapState, "version", version),
      QN_FIELD(BootstrapState, "runtimeLabel", runtime_label),
      QN_FIELD(BootstrapState, "bridgeMessage", bridge_message),
      QN_FIELD(BootstrapState, "platform", platform),
      QN_FIELD(BootstrapState, "backend", backend),
      QN_FIELD(BootstrapState, "auth", auth),
      QN_FIELD(BootstrapState, "api", api),
  };
};

// nodeId and connect echo the request's keys, and message is added after them.
template <>
struct Schema<ConnectionActionResult> {
  static constexpr std::string_view name = "ConnectionActionResult";
  static constexpr auto fields = std::tuple{
      QN_FIELD(ConnectionActionResult, "nodeId", node_id),
      QN_FIELD(ConnectionActionResult, "connect", connect),
      QN_FIELD(ConnectionActionResult, "message", message),
  };
};

#undef QN_FIELD

}  // namespace qn::json
