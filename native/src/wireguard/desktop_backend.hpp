#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/signature.hpp"
#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/command_args.hpp"
#include "wireguard/windows_backend.hpp"

namespace qn {

// The WireGuard backend as the controller holds it: the Windows backend, or a
// platform without one, which answers with fixed reports and errors.
class DesktopBackend {
 public:
  struct Windows {
    // How connect and disconnect wait for a service; null: the real clock.
    std::shared_ptr<const ServiceStartWait> wait;
    bool operator==(const Windows&) const = default;
  };
  struct Unsupported {
    std::string platform;
    bool operator==(const Unsupported&) const = default;
  };

  static DesktopBackend windows() { return DesktopBackend(Windows{}); }
  // The Windows backend waiting by the given clock and pause (tests).
  static DesktopBackend windows(ServiceStartWait wait) {
    return DesktopBackend(Windows{std::make_shared<const ServiceStartWait>(std::move(wait))});
  }
  static DesktopBackend unsupported(std::string platform) {
    return DesktopBackend(Unsupported{std::move(platform)});
  }
  // The backend the controller uses: the Windows one on every platform (elsewhere
  // it finds the programs only where ProgramFiles points, e.g. the simulator).
  static DesktopBackend select();

  bool is_windows() const { return std::holds_alternative<Windows>(alternative_); }
  // The Windows backend, or nothing on the Unsupported alternative.
  std::optional<WindowsWireGuardBackend> windows_backend() const;
  // The platform name of the Unsupported alternative.
  std::optional<std::string> unsupported_platform() const;

  BackendHealth health() const;
  static BackendHealth unsupported_health(std::string_view platform);

  std::expected<ActiveTunnel, AppError> connect(const ConnectTunnelRequest& request) const;
  std::expected<void, AppError> disconnect(std::string_view tunnel_name) const;
  // The record connect gives for the request (what names a tunnel a failed connect left).
  std::expected<ActiveTunnel, AppError> tunnel_for(const ConnectTunnelRequest& request) const;
  // What interrupted tunnel file writes left; nothing on the Unsupported alternative.
  void remove_leftovers() const;
  std::expected<WireGuardInstallStatus, AppError> install_wireguard(
      const std::filesystem::path& installer_path,
      const platform::SignatureVerifier& verifier = platform::system_signature_verifier()) const;
  DiagnosticsReport collect_diagnostics(const std::optional<std::string>& tunnel_name) const;

  // The Windows backend's install status; on the Unsupported alternative nothing
  // installed or cached, no paths, and the given address.
  WireGuardInstallStatus install_status(const std::optional<std::string>& download_url) const;

  bool operator==(const DesktopBackend&) const = default;

 private:
  const ServiceStartWait& wait() const;
  explicit DesktopBackend(std::variant<Windows, Unsupported> alternative)
      : alternative_(std::move(alternative)) {}
  std::variant<Windows, Unsupported> alternative_;
};

}  // namespace qn
