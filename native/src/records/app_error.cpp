/*
 * Builds the AppError values of the native side and their JSON form. Each factory in errors fixes
 * a code and a fixed message. Any variable text goes into details or is spliced into the message,
 * and each factory sets retryable itself. Several factories share one code and differ only in
 * message or retryable, so callers that branch on code cannot tell them apart.
 * leaves_tunnel_service recognises a tunnel-service error by its code alone.
 */
#include "records/app_error.hpp"

namespace qn {

// Each member is stored as a typed Value: strings for code and message, a boolean for retryable.
// The object is then moved into the result.
json::Value AppError::to_json_value() const {
  json::Object object;
  object.emplace("code", json::Value(code));
  object.emplace("message", json::Value(message));
  object.emplace("details", details ? json::Value(*details) : json::Value(nullptr));
  object.emplace("retryable", json::Value(retryable));
  return json::Value(std::move(object));
}

namespace errors {
namespace {

// Shared by the factory and by leaves_tunnel_service, so the test matches exactly the code that
// factory writes.
constexpr std::string_view TUNNEL_SERVICE_NOT_REMOVED = "tunnel_service_not_removed";

// Always wraps details in a filled optional. An empty string therefore still serialises as ""
// rather than null.
AppError with_details(std::string_view code, std::string message, std::string details,
                      bool retryable) {
  return AppError(std::string(code), std::move(message), std::move(details), retryable);
}

}  // namespace

// The platform text becomes the message itself. It has no details and is not retryable.
AppError io_error(std::string text) {
  return AppError("io_error", std::move(text), std::nullopt, false);
}

// Retryable, with the fixed message; the request's failure text goes to details.
AppError api_request_failed(std::string details) {
  return with_details("api_request_failed", "The desktop app could not complete the API request.",
                      std::move(details), true);
}

// The two-argument constructor leaves details empty and retryable false, as for the other
// factories without details.
AppError state_poisoned() {
  return AppError("state_poisoned", "The desktop VPN controller state is no longer available.");
}

AppError runtime_join_failed(std::string details) {
  return with_details("runtime_join_failed",
                      "The background desktop VPN task did not finish cleanly.", std::move(details),
                      false);
}

AppError auth_required() {
  return AppError("auth_required", "请先登录账号后再连接。");
}

AppError session_missing() {
  return AppError("session_missing", "Desktop session token is missing.");
}

AppError session_serialize_failed(std::string details) {
  return with_details("session_serialize_failed", "The desktop session could not be saved.",
                      std::move(details), false);
}

// Shares the code "local_app_data_missing" with the session variant below; only the message names
// which lookup failed.
AppError local_app_data_missing_config() {
  return AppError("local_app_data_missing",
                  "LOCALAPPDATA is not available, so the app config directory cannot be resolved.");
}

AppError local_app_data_missing_session() {
  return AppError(
      "local_app_data_missing",
      "LOCALAPPDATA is not available, so the desktop session store cannot be resolved.");
}

AppError program_files_missing() {
  return AppError("program_files_missing",
                  "ProgramFiles is not available, so wireguard.exe cannot be discovered.");
}

// Shares "wireguard_command_failed" with the exit-status factories, but is not retryable. For
// example, "wg.exe" gives the message "Failed to start wg.exe.".
AppError program_start_failed(std::string_view program_display, std::string details) {
  return with_details("wireguard_command_failed",
                      "Failed to start " + std::string(program_display) + ".", std::move(details),
                      false);
}

AppError program_exit_nonzero(std::string_view program_display, std::string report) {
  return with_details(
      "wireguard_command_failed",
      "WireGuard command " + std::string(program_display) + " returned a non-zero exit status.",
      std::move(report), true);
}

AppError elevated_program_exit_nonzero(std::string_view program_display, std::string report) {
  return with_details("wireguard_command_failed",
                      "Elevated WireGuard command " + std::string(program_display) +
                          " returned a non-zero exit status.",
                      std::move(report), true);
}

// Not retryable. The rejection variant below has the same code but is retryable.
AppError elevation_start_failed(std::string details) {
  return with_details("wireguard_elevation_failed",
                      "Failed to request elevated WireGuard command execution.", std::move(details),
                      false);
}

AppError elevation_rejected(std::string report) {
  return with_details("wireguard_elevation_failed",
                      "The elevated WireGuard command could not be started or was rejected.",
                      std::move(report), true);
}

AppError wireguard_installer_missing() {
  return AppError("wireguard_installer_missing",
                  "The WireGuard installer has not been downloaded yet.");
}

AppError installer_path_missing() {
  return AppError("installer_path_missing", "Installer cache path is not available.");
}

AppError download_url_missing() {
  return AppError("download_url_missing", "WireGuard download URL is not available.");
}

AppError wireguard_download_failed(std::string details) {
  return with_details("wireguard_download_failed", "Failed to download the WireGuard installer.",
                      std::move(details), true);
}

// Same code as the single-source download failure; only the message says both sources were tried.
AppError wireguard_download_failed_both(std::string details) {
  return with_details(
      "wireguard_download_failed",
      "Failed to download the WireGuard installer from both product CDN and official source.",
      std::move(details), true);
}

AppError missing_tunnel_material() {
  return AppError(
      "missing_tunnel_material",
      "vpn_connect needs tunnel material before a real WireGuard connection can be made.");
}

// The member name is carried in details.
AppError tunnel_material_invalid(std::string member) {
  return with_details("tunnel_material_invalid",
                      "The tunnel material from the service is not valid for WireGuard.",
                      std::move(member), false);
}

// The optional passes straight through, so nullopt serialises as a null details. The error is
// never retryable.
AppError tunnel_service_start_failed(std::optional<std::string> log_lines) {
  return AppError("tunnel_service_start_failed",
                  "The WireGuard tunnel service did not start, so the tunnel was removed again.",
                  std::move(log_lines), false);
}

// The removal kind picks the first clause and the caller's flag sets retryable. failed_start gives
// "The WireGuard tunnel failed to start and could not be removed; it may still be running. Try
// again, and approve the administrator prompt if one appears.".
AppError tunnel_service_not_removed(TunnelRemoval removal, std::string details, bool retryable) {
  const std::string_view what =
      removal == TunnelRemoval::failed_start
          ? "The WireGuard tunnel failed to start and could not be removed"
          : "The WireGuard tunnel service could not be removed";
  return with_details(TUNNEL_SERVICE_NOT_REMOVED,
                      std::string(what) +
                          "; it may still be running. Try again, and approve the administrator "
                          "prompt if one appears.",
                      std::move(details), retryable);
}

// Compares the code only, so any AppError carrying that code counts, whatever its message.
bool leaves_tunnel_service(const AppError& error) {
  return error.code == TUNNEL_SERVICE_NOT_REMOVED;
}

// Connect and install share "backend_not_supported"; the platform text is appended verbatim before
// the full stop.
AppError backend_not_supported_connect(std::string_view platform) {
  return AppError("backend_not_supported",
                  "Desktop WireGuard integration is not implemented for platform " +
                      std::string(platform) + ".");
}

AppError backend_not_supported_install(std::string_view platform) {
  return AppError("backend_not_supported",
                  "Desktop WireGuard installation is not implemented for platform " +
                      std::string(platform) + ".");
}

// Not retryable; details hold the check's reason.
AppError installer_signature_invalid(std::string details) {
  return with_details("installer_signature_invalid",
                      "The downloaded WireGuard installer does not carry a valid signature.",
                      std::move(details), false);
}

}  // namespace errors
}  // namespace qn
