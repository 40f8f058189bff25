#include "commands/status_commands.hpp"

#include <utility>

#include "host/fault_hook.hpp"

namespace qn {

std::expected<VpnStatus, AppError> vpn_get_status(const ManagedVpnController& state) {
  return state.with_lock(
      [](DesktopVpnController& controller) -> std::expected<VpnStatus, AppError> {
        test_hooks::fault_point("vpn_get_status");
        VpnStatus& status = controller.status;
        controller.refresh_backend_health();
        if (!status.active_tunnel) return status.clone();

        // Another backend has no services: the tunnel counts as gone.
        TunnelService service;
        if (auto windows = controller.backend.windows_backend()) {
          auto checked = windows->service_status(status.active_tunnel->tunnel_name);
          if (!checked) return std::unexpected(std::move(checked.error()));
          service = std::move(*checked);
        }
        ActiveTunnel& tunnel = *status.active_tunnel;
        if (service.stats) {
          status.phase = VpnPhase::connected;
          tunnel.connected = true;
          tunnel.stats = std::move(service.stats);
          status.last_error.reset();
        } else if (service.state == ServiceState::missing) {
          status.phase = VpnPhase::idle;
          status.active_tunnel.reset();
          status.last_error.reset();
        } else {
          // Installed, not running: it starts again at the next boot, so it stays
          // recorded; an error that left it stays too.
          tunnel.connected = false;
          tunnel.stats.reset();
          if (status.phase != VpnPhase::error) status.phase = VpnPhase::idle;
        }
        return status.clone();
      });
}

}  // namespace qn
