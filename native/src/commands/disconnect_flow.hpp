#pragma once

// The work behind vpn_disconnect: take the tunnel down and return to idle.

#include <expected>
#include <optional>

#include "records/app_error.hpp"
#include "records/command_args.hpp"
#include "records/controller_status.hpp"
#include "state/controller.hpp"

namespace qn {

// Requires the lock. Takes down the recorded tunnel, then the request's
// tunnelName when it has one (an empty name counts) and names another; without
// either the backend is not called. A failure stops it with phase error: the
// recorded tunnel stays recorded while it is not gone, and a named one whose
// service may be left becomes the recorded one. The result is a copy of the new
// status.
std::expected<VpnStatus, AppError> disconnect(DesktopVpnController& controller,
                                              std::optional<DisconnectTunnelRequest> request);

}  // namespace qn
