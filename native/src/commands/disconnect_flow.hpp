#pragma once

// The work behind vpn_disconnect: take the tunnel down and return to idle.

#include <expected>
#include <optional>

#include "records/app_error.hpp"
#include "records/command_args.hpp"
#include "records/controller_status.hpp"
#include "state/controller.hpp"

namespace qn {

// Requires the lock. The tunnel is the request's tunnelName when it has one
// (an empty name counts), else the active tunnel's; without either the backend
// is not called. A failed uninstall leaves phase error with the tunnel still
// recorded. The result is a copy of the new status.
std::expected<VpnStatus, AppError> disconnect(DesktopVpnController& controller,
                                              std::optional<DisconnectTunnelRequest> request);

}  // namespace qn
