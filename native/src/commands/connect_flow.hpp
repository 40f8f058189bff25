#pragma once

// The work behind vpn_connect: provision this device for one node at the
// service and bring the provisioned tunnel up on this machine.

#include <expected>
#include <string>
#include <string_view>

#include "records/app_error.hpp"
#include "records/command_args.hpp"
#include "records/controller_status.hpp"
#include "state/controller.hpp"

namespace qn {

inline constexpr std::string_view DEFAULT_DEVICE_NAME = "Windows Desktop";

// COMPUTERNAME as it is (empty included), or DEFAULT_DEVICE_NAME when it is
// unset or not valid text.
std::string device_name();

// Requires the lock. Only the request's nodeId is used: name, title and
// settings of the tunnel come from the service's profile. Every failure after
// the sign-in checks leaves phase error with the error as lastError; nothing is
// rolled back. The result is a copy of the new status.
std::expected<VpnStatus, AppError> connect(DesktopVpnController& controller,
                                           ConnectTunnelRequest request);

}  // namespace qn
