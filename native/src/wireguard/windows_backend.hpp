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
#include "wireguard/tunnel_status.hpp"

namespace qn {

// A tunnel service's state, with its figures when it runs.
struct TunnelService {
  ServiceState state = ServiceState::missing;
  std::optional<TunnelStats> stats;
};

// How connect waits for a newly installed tunnel service to leave its start:
// WireGuard's install returns once the service is started, before the service
// has read its file, resolved the endpoint's name (retried up to 10 times, 4 s
// apart) and set up its adapter. A stopped service is noticed at the next query.
// After every uninstall, removal_limit bounds the wait for the service to go.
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
  // The service's state, with the figures when it runs.
  std::expected<TunnelService, AppError> service_status(std::string_view tunnel_name) const;

  // Never fails; activeTunnel is left null for the controller to fill in.
  DiagnosticsReport collect_diagnostics(const std::optional<std::string>& tunnel_name) const;

  // Removes a tunnel of the same name, writes the tunnel file, installs its
  // tunnel service and waits until the service runs (a failed query is asked
  // again until the wait's end); a service that stops or does not leave its
  // start in time is removed with its file ("tunnel_service_start_failed").
  // Nothing is written while a service of the name may still be there. A
  // service, old or new, that cannot be confirmed removed fails it with
  // "tunnel_service_not_removed". `connected` of the result is left false for
  // the controller to set.
  std::expected<ActiveTunnel, AppError> connect(const ConnectTunnelRequest& request,
                                                const ServiceStartWait& wait = {}) const;

  // The record connect gives for the request, without figures.
  std::expected<ActiveTunnel, AppError> tunnel_for(const ConnectTunnelRequest& request) const;

  // Uninstalls the tunnel service of the (sanitised) name, waits until it is
  // gone, and deletes its file. Once the paths are resolved, every failure says
  // the service may be left ("tunnel_service_not_removed": its state unread, the
  // uninstall failed or declined, or the service still there at the end of the
  // wait), and the file stays.
  std::expected<void, AppError> disconnect(std::string_view tunnel_name,
                                           const ServiceStartWait& wait = {}) const;

  // Deletes what interrupted tunnel file writes left in the tunnel folder (each
  // may hold a private key). Nothing happens when the paths cannot be resolved.
  void remove_leftovers() const;

 private:
  static ActiveTunnel tunnel_record(const ConnectTunnelRequest& request,
                                    const WireGuardPaths& paths);
};

}  // namespace qn
