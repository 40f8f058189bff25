/*
 * Forwards each desktop tunnel operation to the Windows WireGuard backend or answers for an
 * unsupported platform. DesktopBackend holds a variant; each method first checks for the
 * Unsupported alternative and then returns an error or a fixed report naming that platform.
 * Otherwise it builds a fresh WindowsWireGuardBackend for the call and forwards to it. connect and
 * disconnect also pass a ServiceStartWait, which comes from the Windows alternative when it holds
 * one and from a shared default otherwise.
 */
#include "wireguard/desktop_backend.hpp"

namespace qn {

DesktopBackend DesktopBackend::select() {
  // Selection always yields the Windows alternative.
  return windows();
}

std::optional<WindowsWireGuardBackend> DesktopBackend::windows_backend() const {
  // A backend object is returned only for the Windows alternative, so callers can tell the two
  // cases apart without looking at the variant.
  if (is_windows()) return WindowsWireGuardBackend{};
  return std::nullopt;
}

std::optional<std::string> DesktopBackend::unsupported_platform() const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    return unsupported->platform;
  }
  return std::nullopt;
}

const ServiceStartWait& DesktopBackend::wait() const {
  // A function-local static is built on the first call and lives for the rest of the program, so
  // the returned reference stays valid for every caller.
  static const ServiceStartWait REAL;
  const auto* windows = std::get_if<Windows>(&alternative_);
  // A Windows alternative without its own wait, and the Unsupported alternative, both get the
  // shared default.
  return windows && windows->wait ? *windows->wait : REAL;
}

BackendHealth DesktopBackend::health() const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    return unsupported_health(unsupported->platform);
  }
  return WindowsWireGuardBackend{}.health();
}

BackendHealth DesktopBackend::unsupported_health(std::string_view platform) {
  return BackendHealth{
      .provider = "unsupported",
      .supported = false,
      .ready = false,
      .requires_admin = false,
      .config_root = std::nullopt,
      .wireguard_exe = std::nullopt,
      .wg_exe = std::nullopt,
      .notes = {"Current platform " + std::string(platform) +
                " is not wired to a desktop WireGuard backend yet."},
  };
}

std::expected<ActiveTunnel, AppError> DesktopBackend::connect(
    const ConnectTunnelRequest& request) const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    // Returned before any Windows code runs, so an unsupported platform never reaches the service.
    return std::unexpected(errors::backend_not_supported_connect(unsupported->platform));
  }
  return WindowsWireGuardBackend{}.connect(request, wait());
}

std::expected<ActiveTunnel, AppError> DesktopBackend::tunnel_for(
    const ConnectTunnelRequest& request) const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    return std::unexpected(errors::backend_not_supported_connect(unsupported->platform));
  }
  return WindowsWireGuardBackend{}.tunnel_for(request);
}

std::expected<void, AppError> DesktopBackend::disconnect(std::string_view tunnel_name) const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    // Disconnect on an unsupported platform reports the same error as connect.
    return std::unexpected(errors::backend_not_supported_connect(unsupported->platform));
  }
  return WindowsWireGuardBackend{}.disconnect(tunnel_name, wait());
}

void DesktopBackend::remove_leftovers() const {
  // Does nothing for an unsupported platform, since only the Windows backend writes temporaries.
  if (is_windows()) WindowsWireGuardBackend{}.remove_leftovers();
}

std::expected<WireGuardInstallStatus, AppError> DesktopBackend::install_wireguard(
    const std::filesystem::path& installer_path,
    const platform::SignatureVerifier& verifier) const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    return std::unexpected(errors::backend_not_supported_install(unsupported->platform));
  }
  return WindowsWireGuardBackend{}.install_wireguard(installer_path, verifier);
}

DiagnosticsReport DesktopBackend::collect_diagnostics(
    const std::optional<std::string>& tunnel_name) const {
  if (const auto* unsupported = std::get_if<Unsupported>(&alternative_)) {
    // The report for an unsupported platform has no tunnel and no Windows output, only the
    // unsupported health and a single recommendation.
    return DiagnosticsReport{
        .backend = unsupported_health(unsupported->platform),
        .active_tunnel = std::nullopt,
        .raw_show_output = std::nullopt,
        .manager_log_excerpt = std::nullopt,
        .recommendations = {"Implement a platform-specific backend before attempting a real "
                            "connection."},
    };
  }
  return WindowsWireGuardBackend{}.collect_diagnostics(tunnel_name);
}

WireGuardInstallStatus DesktopBackend::install_status(
    const std::optional<std::string>& download_url) const {
  if (is_windows()) return WindowsWireGuardBackend{}.install_status(download_url);
  // Off Windows only the download URL is filled in; every other member keeps its default value.
  WireGuardInstallStatus status;
  status.download_url = download_url;
  return status;
}

}  // namespace qn
