#include "commands/long_running_commands.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include "commands/connect_flow.hpp"
#include "commands/disconnect_flow.hpp"
#include "lib/core/answer.hpp"
#include "lib/core/fault_hook.hpp"
#include "wireguard/installer_flow.hpp"

namespace qn {
namespace {

void send_status_event(Shell& app, const VpnStatus& status) {
  auto window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  // A failure to deliver changes neither the result nor the answer.
  (void)window->emit(STATUS_EVENT, status.to_ipc_json());
}

// Steps shared by the four commands: take a reference to the state, hand the
// job over, and when it ends, map an abnormal end, send the status event for a
// tunnel status, answer.
template <class T, class Job>
void run_on_worker(Shell& app, Responder answer, Job job) {
  auto state = app.managed_state();
  if (!state) {
    answer.reject_text(NO_MANAGED_STATE_TEXT);
    return;
  }
  using Outcome = std::expected<T, AppError>;
  auto pending = std::make_shared<Responder>(std::move(answer));
  app.tasks().spawn<Outcome>(
      [state = std::move(*state), job = std::move(job)]() mutable { return job(std::move(state)); },
      [&app, pending](std::expected<Outcome, JoinError> joined) {
        Outcome outcome =
            joined ? std::move(*joined) : Outcome(std::unexpect, map_join_error(joined.error()));
        if constexpr (std::is_same_v<T, VpnStatus>) {
          if (outcome) send_status_event(app, *outcome);
        }
        answer_call(*pending, outcome);
      });
}

}  // namespace

AppError map_join_error(const JoinError& error) {
  return errors::runtime_join_failed(error.report());
}

std::expected<VpnStatus, AppError> vpn_connect_worker(ManagedVpnController state,
                                                      ConnectTunnelRequest request) {
  return state.with_lock([&](DesktopVpnController& controller) {
    test_hooks::fault_point("vpn_connect");
    return connect(controller, std::move(request));
  });
}

std::expected<VpnStatus, AppError> vpn_disconnect_worker(
    ManagedVpnController state, std::optional<DisconnectTunnelRequest> request) {
  return state.with_lock([&](DesktopVpnController& controller) {
    test_hooks::fault_point("vpn_disconnect");
    return disconnect(controller, std::move(request));
  });
}

std::expected<WireGuardInstallStatus, AppError> desktop_install_wireguard_worker(
    ManagedVpnController state) {
  return state.with_lock([](DesktopVpnController& controller) {
    test_hooks::fault_point("desktop_install_wireguard");
    return install_downloaded_wireguard(controller.backend, controller.api.wireguard_download_url);
  });
}

std::expected<WireGuardInstallStatus, AppError> desktop_download_wireguard_installer_worker(
    ManagedVpnController state) {
  return state.with_lock([](DesktopVpnController& controller) {
    test_hooks::fault_point("desktop_download_wireguard_installer");
    return download_wireguard_installer(controller.backend, controller.api.wireguard_download_url);
  });
}

void vpn_connect(Shell& app, ConnectTunnelRequest request, Responder answer) {
  run_on_worker<VpnStatus>(app, std::move(answer),
                           [request = std::move(request)](ManagedVpnController state) mutable {
                             return vpn_connect_worker(std::move(state), std::move(request));
                           });
}

void vpn_disconnect(Shell& app, std::optional<DisconnectTunnelRequest> request, Responder answer) {
  run_on_worker<VpnStatus>(app, std::move(answer),
                           [request = std::move(request)](ManagedVpnController state) mutable {
                             return vpn_disconnect_worker(std::move(state), std::move(request));
                           });
}

void desktop_install_wireguard(Shell& app, Responder answer) {
  run_on_worker<WireGuardInstallStatus>(app, std::move(answer), [](ManagedVpnController state) {
    return desktop_install_wireguard_worker(std::move(state));
  });
}

void desktop_download_wireguard_installer(Shell& app, Responder answer) {
  run_on_worker<WireGuardInstallStatus>(app, std::move(answer), [](ManagedVpnController state) {
    return desktop_download_wireguard_installer_worker(std::move(state));
  });
}

}  // namespace qn
