#include "commands/long_running_commands.hpp"

#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/connect_flow.hpp"
#include "commands/disconnect_flow.hpp"
#include "lib/core/answer.hpp"
#include "lib/core/fault_hook.hpp"
#include "wireguard/installer_flow.hpp"

namespace qn {
namespace {

// The place of a job's answer among the controller commands' answers (see
// answer_order): taken before the job releases the controller lock, given up
// once its event and answer are written.
using AnswerTurn = std::unique_lock<std::mutex>;

void send_status_event(Shell& app, const VpnStatus& status) {
  auto window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  // A failure to deliver changes neither the result nor the answer.
  (void)window->emit(STATUS_EVENT, json::to_compact(status));
}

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

std::expected<VpnStatus, AppError> connect_job(ManagedVpnController state, AnswerTurn& turn,
                                               ConnectTunnelRequest request) {
  return locked(state, turn, "vpn_connect", [&](DesktopVpnController& controller) {
    return connect(controller, std::move(request));
  });
}

std::expected<VpnStatus, AppError> disconnect_job(ManagedVpnController state, AnswerTurn& turn,
                                                  std::optional<DisconnectTunnelRequest> request) {
  return locked(state, turn, "vpn_disconnect", [&](DesktopVpnController& controller) {
    return disconnect(controller, std::move(request));
  });
}

std::expected<WireGuardInstallStatus, AppError> install_job(ManagedVpnController state,
                                                            AnswerTurn& turn) {
  return locked(state, turn, "desktop_install_wireguard", [](DesktopVpnController& controller) {
    return install_downloaded_wireguard(controller.backend, controller.api.wireguard_download_url);
  });
}

std::expected<WireGuardInstallStatus, AppError> download_job(ManagedVpnController state,
                                                             AnswerTurn& turn) {
  return locked(state, turn, "desktop_download_wireguard_installer",
                [](DesktopVpnController& controller) {
                  return download_wireguard_installer(controller.backend,
                                                      controller.api.wireguard_download_url);
                });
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
  // The job and its continuation run on the same worker thread, which owns the turn.
  auto turn = std::make_shared<AnswerTurn>();
  app.tasks().spawn<Outcome>([state = std::move(*state), job = std::move(job),
                              turn]() mutable { return job(std::move(state), *turn); },
                             [&app, pending, turn](std::expected<Outcome, JoinError> joined) {
                               Outcome outcome =
                                   joined ? std::move(*joined)
                                          : Outcome(std::unexpect, map_join_error(joined.error()));
                               if constexpr (std::is_same_v<T, VpnStatus>) {
                                 if (outcome) send_status_event(app, *outcome);
                               }
                               answer_call(*pending, outcome);
                               if (turn->owns_lock()) turn->unlock();
                             });
}

}  // namespace

AppError map_join_error(const JoinError& error) {
  return errors::runtime_join_failed(error.report());
}

std::expected<VpnStatus, AppError> vpn_connect_worker(ManagedVpnController state,
                                                      ConnectTunnelRequest request) {
  AnswerTurn turn;
  return connect_job(std::move(state), turn, std::move(request));
}

std::expected<VpnStatus, AppError> vpn_disconnect_worker(
    ManagedVpnController state, std::optional<DisconnectTunnelRequest> request) {
  AnswerTurn turn;
  return disconnect_job(std::move(state), turn, std::move(request));
}

std::expected<WireGuardInstallStatus, AppError> desktop_install_wireguard_worker(
    ManagedVpnController state) {
  AnswerTurn turn;
  return install_job(std::move(state), turn);
}

std::expected<WireGuardInstallStatus, AppError> desktop_download_wireguard_installer_worker(
    ManagedVpnController state) {
  AnswerTurn turn;
  return download_job(std::move(state), turn);
}

void vpn_connect(Shell& app, ConnectTunnelRequest request, Responder answer) {
  run_on_worker<VpnStatus>(
      app, std::move(answer),
      [request = std::move(request)](ManagedVpnController state, AnswerTurn& turn) mutable {
        return connect_job(std::move(state), turn, std::move(request));
      });
}

void vpn_disconnect(Shell& app, std::optional<DisconnectTunnelRequest> request, Responder answer) {
  run_on_worker<VpnStatus>(
      app, std::move(answer),
      [request = std::move(request)](ManagedVpnController state, AnswerTurn& turn) mutable {
        return disconnect_job(std::move(state), turn, std::move(request));
      });
}

void desktop_install_wireguard(Shell& app, Responder answer) {
  run_on_worker<WireGuardInstallStatus>(app, std::move(answer),
                                        [](ManagedVpnController state, AnswerTurn& turn) {
                                          return install_job(std::move(state), turn);
                                        });
}

void desktop_download_wireguard_installer(Shell& app, Responder answer) {
  run_on_worker<WireGuardInstallStatus>(app, std::move(answer),
                                        [](ManagedVpnController state, AnswerTurn& turn) {
                                          return download_job(std::move(state), turn);
                                        });
}

}  // namespace qn
