/*
 * Wraps the connect, disconnect and WireGuard install and download flows as jobs that run with the
 * controller already locked, each passing the controller's parts straight through. Both installer
 * jobs use the download address cached by the last catalogue fetch. The download job also receives
 * the built-in API host.
 */
#include "commands/long_running_commands.hpp"

#include <utility>

#include "api/api_defaults.hpp"
#include "commands/connect_flow.hpp"
#include "commands/disconnect_flow.hpp"
#include "wireguard/installer_flow.hpp"

namespace qn {

AppError map_join_error(const JoinError& error) {
  // The runtime's report becomes the error's details.
  return errors::runtime_join_failed(error.report());
}

void send_status_event(Shell& app, const VpnStatus& status) {
  // With no window "main", nothing is sent.
  auto window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  // A failure to deliver changes neither the result nor the answer.
  (void)window->emit(STATUS_EVENT, json::to_compact(status));
}

std::expected<VpnStatus, AppError> vpn_connect_worker(DesktopVpnController& controller,
                                                      ConnectTunnelRequest request) {
  return connect(controller, std::move(request));
}

std::expected<VpnStatus, AppError> vpn_disconnect_worker(
    DesktopVpnController& controller, std::optional<DisconnectTunnelRequest> request) {
  return disconnect(controller, std::move(request));
}

std::expected<WireGuardInstallStatus, AppError> desktop_install_wireguard_worker(
    DesktopVpnController& controller) {
  return install_downloaded_wireguard(controller.backend, controller.api.wireguard_download_url);
}

std::expected<WireGuardInstallStatus, AppError> desktop_download_wireguard_installer_worker(
    DesktopVpnController& controller) {
  // The empty braces take the defaults for that argument; api_host is always DEFAULT_API_HOST,
  // whichever base_url is in use.
  return download_wireguard_installer(controller.backend, controller.api.wireguard_download_url, {},
                                      {.api_host = std::string(DEFAULT_API_HOST)});
}

}  // namespace qn
