#pragma once

#include <expected>

#include "records/app_error.hpp"
#include "records/controller_status.hpp"
#include "state/controller.hpp"

namespace qn {

// Refreshes the backend health and brings the phase in line with the recorded
// tunnel's service: connected with fresh figures while it runs, idle (tunnel
// cleared) when it is gone or stopped. Never changes bridgeMessage. A failing
// tunnel-status check is returned after the health refresh was stored.
std::expected<VpnStatus, AppError> vpn_get_status(const ManagedVpnController& state);

}  // namespace qn
