#pragma once

// The four commands whose work runs on a worker thread: the call stays pending
// until the job ends, and the event loop keeps running meanwhile. A successful
// connect or disconnect also sends "vpn://status" to window "main", before the
// answer.

#include <expected>
#include <optional>
#include <string_view>

#include "host/shell.hpp"
#include "host/tasks.hpp"
#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/command_args.hpp"
#include "records/controller_status.hpp"
#include "state/controller.hpp"

namespace qn {

inline constexpr std::string_view STATUS_EVENT = "vpn://status";

// "runtime_join_failed" with the runtime's report as details.
AppError map_join_error(const JoinError& error);

// The jobs: each locks the controller through its own reference, runs one
// operation and releases the lock. An exception poisons the lock and leaves the job.
std::expected<VpnStatus, AppError> vpn_connect_worker(ManagedVpnController state,
                                                      ConnectTunnelRequest request);
std::expected<VpnStatus, AppError> vpn_disconnect_worker(
    ManagedVpnController state, std::optional<DisconnectTunnelRequest> request);
std::expected<WireGuardInstallStatus, AppError> desktop_install_wireguard_worker(
    ManagedVpnController state);
std::expected<WireGuardInstallStatus, AppError> desktop_download_wireguard_installer_worker(
    ManagedVpnController state);

// The commands: hand the job to the shell's runtime and return at once; the
// job's end answers `answer` (after the status event where there is one).
void vpn_connect(Shell& app, ConnectTunnelRequest request, Responder answer);
void vpn_disconnect(Shell& app, std::optional<DisconnectTunnelRequest> request, Responder answer);
void desktop_install_wireguard(Shell& app, Responder answer);
void desktop_download_wireguard_installer(Shell& app, Responder answer);

// Rejection of a call that arrives before start-up registered the state.
inline constexpr std::string_view NO_MANAGED_STATE_TEXT =
    "internal error: the application state is not available";

}  // namespace qn
