#pragma once

// The jobs of the four commands whose work runs on a worker thread: the call
// stays pending until the job ends, and the event loop keeps running meanwhile.
// A successful connect or disconnect also sends "vpn://status" to window
// "main", before the answer.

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

// Sends `status` as STATUS_EVENT to window "main"; a failure to deliver changes
// nothing.
void send_status_event(Shell& app, const VpnStatus& status);

// The jobs, run on a worker with the controller locked by the command runner,
// which also keeps their answers in lock order: each is one operation.
std::expected<VpnStatus, AppError> vpn_connect_worker(DesktopVpnController& controller,
                                                      ConnectTunnelRequest request);
std::expected<VpnStatus, AppError> vpn_disconnect_worker(
    DesktopVpnController& controller, std::optional<DisconnectTunnelRequest> request);
std::expected<WireGuardInstallStatus, AppError> desktop_install_wireguard_worker(
    DesktopVpnController& controller);
std::expected<WireGuardInstallStatus, AppError> desktop_download_wireguard_installer_worker(
    DesktopVpnController& controller);

}  // namespace qn
