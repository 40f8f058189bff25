#include "commands/disconnect_flow.hpp"

#include <string>
#include <utility>

#include "records/messages.hpp"
#include "wireguard/tunnel_file.hpp"

namespace qn {

std::expected<VpnStatus, AppError> disconnect(DesktopVpnController& controller,
                                              std::optional<DisconnectTunnelRequest> request) {
  VpnStatus& status = controller.status;
  status.phase = VpnPhase::disconnecting;
  status.last_error.reset();

  auto fail = [&status](AppError error) -> std::expected<VpnStatus, AppError> {
    status.phase = VpnPhase::error;
    status.last_error = error;
    return std::unexpected(std::move(error));
  };

  // The recorded tunnel goes first, whatever the request names: no disconnect
  // answers ok while its service may remain. It stays recorded when it cannot go.
  std::optional<std::string> recorded;
  if (status.active_tunnel) {
    recorded = status.active_tunnel->tunnel_name;
    if (auto down = controller.backend.disconnect(*recorded); !down)
      return fail(std::move(down.error()));
    status.active_tunnel.reset();
  }

  // Then the one the request names, when it is another.
  if (request && request->tunnel_name) {
    const std::string named = sanitize_tunnel_name(*request->tunnel_name);
    if (named != recorded) {
      if (auto down = controller.backend.disconnect(named); !down) {
        if (auto left = controller.backend.tunnel_for({named, named, named, std::nullopt}))
          controller.record_left_tunnel(down.error(), std::move(*left));
        return fail(std::move(down.error()));
      }
    }
  }

  BackendHealth health = controller.refresh_backend_health();
  status = VpnStatus{VpnPhase::idle, std::string(DISCONNECTED_TEXT), std::move(health),
                     std::nullopt, std::nullopt};
  return status.clone();
}

}  // namespace qn
