#include "commands/disconnect_flow.hpp"

#include <string>
#include <utility>

#include "records/messages.hpp"

namespace qn {

std::expected<VpnStatus, AppError> disconnect(DesktopVpnController& controller,
                                              std::optional<DisconnectTunnelRequest> request) {
  VpnStatus& status = controller.status;
  status.phase = VpnPhase::disconnecting;
  status.last_error.reset();

  std::optional<std::string> tunnel_name;
  if (request && request->tunnel_name) {
    tunnel_name = std::move(request->tunnel_name);
  } else if (status.active_tunnel) {
    tunnel_name = status.active_tunnel->tunnel_name;
  }

  if (tunnel_name) {
    if (auto down = controller.backend.disconnect(*tunnel_name); !down) {
      status.phase = VpnPhase::error;
      status.last_error = down.error();
      return std::unexpected(std::move(down.error()));
    }
  }

  BackendHealth health = controller.refresh_backend_health();
  status = VpnStatus{VpnPhase::idle, std::string(DISCONNECTED_TEXT), std::move(health),
                     std::nullopt, std::nullopt};
  return status.clone();
}

}  // namespace qn
