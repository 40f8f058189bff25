#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/signature.hpp"
#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/command_args.hpp"
#include "wireguard/paths.hpp"

namespace qn {

// How connect waits for a newly installed tunnel service to leave its start:
// WireGuard's install returns once the service is started, before the service
// has read its file, resolved the endpoint's name (retried up to 10 times, 4 s
// apart) and set up its adapter. A stopped service is noticed at the next query.
// After a failed start, removal_limit bounds the wait for the service to go.
// Tests replace the clock and the pause.
struct ServiceStartWait {
  std::chrono::milliseconds interval = std::chrono::milliseconds(250);
  std::chrono::milliseconds limit = std::chrono::seconds(90);
  std::chrono::milliseconds removal_limit = std::chrono::seconds(30);
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
  };
};

// Drives WireGuard for Windows through its programs. Holds no state: every
// operation resolves the paths afresh and asks the system anew. Runs its child
// programs synchronously on the caller's thread.
class WindowsWireGuardBackend {
 public:
  static std::expected<WireGuardPaths, AppError> resolve_paths();

  // Never fails: a path error becomes the single note.
  BackendHealth health() const;

  // Never fails: a path error gives an all-absent status with the given address.
  WireGuardInstallStatus install_status(const std::optional<std::string>& download_url) const;

  // Verifies the cached installer's signature, runs it with "/install" "/silent"
  // (elevated when refused) and returns the new install status (downloadUrl null).
  std::expected<WireGuardInstallStatus, AppError> install_wireguard(
      const std::filesystem::path& installer_path,
      const platform::SignatureVerifier& verifier = platform::system_signature_verifier()) const;

  // Nothing when the tunnel's service is not running; the figures when it is.
  std::expected<std::optional<TunnelStats>, AppError> tunnel_status(
      std::string_view tunnel_name) const;

  // Never fails; activeTunnel is left null for the controller to fill in.
  DiagnosticsReport collect_diagnostics(const std::optional<std::string>& tunnel_name) const;

  // Writes the tunnel file, installs its tunnel service and waits until the
  // service runs; a service that stops or does not leave its start in time is
  // removed with its file ("tunnel_service_start_failed"), and one that cannot
  // be removed is reported as such ("tunnel_service_not_removed"). `connected`
  // of the result is left false for the controller to set.
  std::expected<ActiveTunnel, AppError> connect(const ConnectTunnelRequest& request,
                                                const ServiceStartWait& wait = {}) const;

  // Uninstalls the tunnel service of the (sanitised) name and deletes its file.
  std::expected<void, AppError> disconnect(std::string_view tunnel_name) const;

  // Deletes what interrupted tunnel file writes left in the tunnel folder (each
  // may hold a private key). Nothing happens when the paths cannot be resolved.
  void remove_leftovers() const;
};

}  // namespace qn
