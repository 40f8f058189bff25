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

        std::optional<TunnelStats> running;
        if (auto windows = controller.backend.windows_backend()) {
          auto checked = windows->tunnel_status(status.active_tunnel->tunnel_name);
          if (!checked) return std::unexpected(std::move(checked.error()));
          running = std::move(*checked);
        }
        if (running) {
          status.phase = VpnPhase::connected;
          status.active_tunnel->stats = std::move(*running);
        } else {
          status.phase = VpnPhase::idle;
          status.active_tunnel.reset();
        }
        status.last_error.reset();
        return status.clone();
      });
}

}  // namespace qn
