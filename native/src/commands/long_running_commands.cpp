#include "commands/long_running_commands.hpp"

#include <utility>

#include "commands/connect_flow.hpp"
#include "commands/disconnect_flow.hpp"
#include "host/fault_hook.hpp"
#include "wireguard/installer_flow.hpp"

namespace qn {
namespace {

// Runs `op` under the controller lock and takes the answer turn before the
// lock is released. An exception poisons the lock and takes no turn.
template <class Op>
auto locked(ManagedVpnController& state, AnswerTurn& turn, std::string_view operation, Op op) {
  return state.with_lock([&](DesktopVpnController& controller) {
    test_hooks::fault_point(operation);
    auto result = op(controller);
    turn = AnswerTurn(answer_order());
    return result;
  });
}

}  // namespace

AppError map_join_error(const JoinError& error) {
  return errors::runtime_join_failed(error.report());
}

void send_status_event(Shell& app, const VpnStatus& status) {
  auto window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  // A failure to deliver changes neither the result nor the answer.
  (void)window->emit(STATUS_EVENT, json::to_compact(status));
}

std::expected<VpnStatus, AppError> vpn_connect_worker(ManagedVpnController state,
                                                      ConnectTunnelRequest request,
                                                      AnswerTurn& turn) {
  return locked(state, turn, "vpn_connect", [&](DesktopVpnController& controller) {
    return connect(controller, std::move(request));
  });
}

std::expected<VpnStatus, AppError> vpn_disconnect_worker(
    ManagedVpnController state, std::optional<DisconnectTunnelRequest> request, AnswerTurn& turn) {
  return locked(state, turn, "vpn_disconnect", [&](DesktopVpnController& controller) {
    return disconnect(controller, std::move(request));
  });
}

std::expected<WireGuardInstallStatus, AppError> desktop_install_wireguard_worker(
    ManagedVpnController state, AnswerTurn& turn) {
  return locked(state, turn, "desktop_install_wireguard", [](DesktopVpnController& controller) {
    return install_downloaded_wireguard(controller.backend, controller.api.wireguard_download_url);
  });
}

std::expected<WireGuardInstallStatus, AppError> desktop_download_wireguard_installer_worker(
    ManagedVpnController state, AnswerTurn& turn) {
  return locked(state, turn, "desktop_download_wireguard_installer",
                [](DesktopVpnController& controller) {
                  return download_wireguard_installer(controller.backend,
                                                      controller.api.wireguard_download_url);
                });
}

}  // namespace qn
