/*
 * Gives every backend, path, runner, tunnel-file and installer function a fixed answer without
 * touching the system or the network. Calls that would act fail with a "not_implemented" AppError:
 * connecting, disconnecting, installing, writing a tunnel file, downloading, resolving paths and
 * running programs. Queries return value-initialised records, false or nothing. Name and path
 * helpers pass their input through or join it. DesktopBackend::select returns the Windows
 * alternative.
 */
#include "wireguard/desktop_backend.hpp"
#include "wireguard/installer_flow.hpp"
#include "wireguard/paths.hpp"
#include "wireguard/program_runner.hpp"
#include "wireguard/tunnel_file.hpp"
#include "wireguard/tunnel_status.hpp"

namespace qn {

namespace {
// A new error value for each call, recognisable by its code "not_implemented".
AppError not_yet() {
  return AppError("not_implemented", "Not implemented yet.");
}
}  // namespace

std::expected<WireGuardPaths, AppError> resolve_wireguard_paths() {
  return std::unexpected(not_yet());
}
std::expected<std::string, AppError> run_wireguard_command(const std::filesystem::path&,
                                                           const std::vector<std::string>&) {
  return std::unexpected(not_yet());
}
std::expected<std::string, AppError> run_elevated_wireguard_command(
    const std::filesystem::path&, const std::vector<std::string>&) {
  return std::unexpected(not_yet());
}
int parse_elevated_exit_code(std::string_view) {
  // Always -1, the answer for output holding no number.
  return -1;
}
std::string filter_tunnel_name_chars(std::string_view t) {
  return std::string(t);
}
std::string sanitize_tunnel_name(std::string_view t) {
  return std::string(t);
}
std::string tunnel_name_for_request(const ConnectTunnelRequest& r) {
  // The node id is used unchanged as the tunnel name, with no prefix and no sanitising.
  return r.node_id;
}
std::filesystem::path tunnel_file_path(const std::filesystem::path& root, std::string_view n) {
  // Joined with std::filesystem's operator/, with no "tunnels" folder and no ".conf" suffix.
  return root / n;
}
std::string render_tunnel_file(const TunnelMaterial&) {
  return {};
}
std::expected<void, AppError> validate_tunnel_material(const TunnelMaterial&) {
  // Every material passes validation.
  return {};
}
std::expected<void, AppError> write_tunnel_file(const std::filesystem::path&,
                                                const TunnelMaterial&) {
  return std::unexpected(not_yet());
}
std::string tunnel_service_name(std::string_view n) {
  // Builds the service name as "WireGuardTunnel$" followed by the name, e.g.
  // "WireGuardTunnel$qn-a1".
  return "WireGuardTunnel$" + std::string(n);
}
bool tunnel_service_exists(std::string_view) {
  return false;
}
TunnelStats parse_show_output(std::string_view) {
  return {};
}
bool query_output_says_running(std::string_view) {
  return false;
}
std::string manager_log_excerpt(std::string_view l) {
  return std::string(l);
}

// Forwards to resolve_wireguard_paths above, so this call always fails with not_implemented.
std::expected<WireGuardPaths, AppError> WindowsWireGuardBackend::resolve_paths() {
  return resolve_wireguard_paths();
}
BackendHealth WindowsWireGuardBackend::health() const {
  return {};
}
WireGuardInstallStatus WindowsWireGuardBackend::install_status(
    const std::optional<std::string>&) const {
  return {};
}
std::expected<WireGuardInstallStatus, AppError> WindowsWireGuardBackend::install_wireguard(
    const std::filesystem::path&, const platform::SignatureVerifier&) const {
  return std::unexpected(not_yet());
}
std::expected<std::optional<TunnelStats>, AppError> WindowsWireGuardBackend::tunnel_status(
    std::string_view) const {
  // A successful empty result: no tunnel status, rather than an error.
  return std::nullopt;
}
DiagnosticsReport WindowsWireGuardBackend::collect_diagnostics(
    const std::optional<std::string>&) const {
  return {};
}
std::expected<ActiveTunnel, AppError> WindowsWireGuardBackend::connect(
    const ConnectTunnelRequest&) const {
  return std::unexpected(not_yet());
}
std::expected<void, AppError> WindowsWireGuardBackend::disconnect(std::string_view) const {
  return std::unexpected(not_yet());
}

DesktopBackend DesktopBackend::select() {
  // The Windows alternative with a null wait, which the header describes as the real clock.
  return windows();
}
std::optional<WindowsWireGuardBackend> DesktopBackend::windows_backend() const {
  return std::nullopt;
}
std::optional<std::string> DesktopBackend::unsupported_platform() const {
  return std::nullopt;
}
BackendHealth DesktopBackend::health() const {
  return {};
}
BackendHealth DesktopBackend::unsupported_health(std::string_view) {
  return {};
}
std::expected<ActiveTunnel, AppError> DesktopBackend::connect(const ConnectTunnelRequest&) const {
  return std::unexpected(not_yet());
}
std::expected<void, AppError> DesktopBackend::disconnect(std::string_view) const {
  return std::unexpected(not_yet());
}
std::expected<WireGuardInstallStatus, AppError> DesktopBackend::install_wireguard(
    const std::filesystem::path&, const platform::SignatureVerifier&) const {
  return std::unexpected(not_yet());
}
DiagnosticsReport DesktopBackend::collect_diagnostics(const std::optional<std::string>&) const {
  return {};
}
WireGuardInstallStatus DesktopBackend::install_status(const std::optional<std::string>&) const {
  // Ignores the download address; the returned status is value-initialised and carries none of the
  // given values.
  return {};
}

std::expected<WireGuardInstallStatus, AppError> download_wireguard_installer(
    const DesktopBackend&, const std::optional<std::string>&, const platform::HttpSettings&,
    const InstallerSources&) {
  // Fails before any backend, network or disk call.
  return std::unexpected(not_yet());
}
std::expected<WireGuardInstallStatus, AppError> install_downloaded_wireguard(
    const DesktopBackend&, const std::optional<std::string>&, const platform::SignatureVerifier&) {
  return std::unexpected(not_yet());
}

}  // namespace qn
