#include "commands/catalogue_commands.hpp"

#include <optional>
#include <string>

#include "state/app_identity.hpp"

namespace qn {
namespace {

std::string bootstrap_message(bool signed_in, bool backend_ready) {
  if (signed_in) return "已登录，可以为当前设备拉取专属 WireGuard 配置。";
  if (backend_ready) return "WireGuard 已就绪，登录后即可开始连接。";
  return "当前电脑尚未准备好 WireGuard，请先安装后再连接。";
}

std::string connection_action_message(const ConnectionActionRequest& request, bool signed_in,
                                      bool backend_ready) {
  if (!request.connect) return "已准备断开当前 WireGuard 连接。";
  if (!signed_in) return "请先登录账号后再发起连接。";
  if (backend_ready) return "已准备连接节点 " + request.node_id + "，将为当前账号下发专属配置。";
  return "已收到节点 " + request.node_id + " 的连接请求，但当前电脑尚未准备好 WireGuard。";
}

}  // namespace

std::expected<BootstrapState, AppError> bootstrap_state(const ManagedVpnController& state) {
  return state.with_lock([](DesktopVpnController& controller) {
    BackendHealth health = controller.refresh_backend_health();
    // The start-up view does without the catalogue: a failure is not reported here.
    if (auto payload = controller.api.fetch_public_bootstrap())
      controller.cache_public_bootstrap(*payload);

    std::string message = bootstrap_message(controller.session.logged_in, health.ready);
    return BootstrapState{
        std::string(PRODUCT_NAME),
        std::string(APP_VERSION),
        std::string(RUNTIME_LABEL),
        std::move(message),
        "windows",
        std::move(health),
        controller.session.clone(),
        ApiConfig{controller.api.base_url, controller.api.wireguard_download_url}};
  });
}

std::expected<PublicBootstrapPayload, AppError> desktop_get_public_bootstrap(
    const ManagedVpnController& state) {
  return state.with_lock([](DesktopVpnController& controller) {
    auto payload = controller.api.fetch_public_bootstrap();
    if (payload) controller.cache_public_bootstrap(*payload);
    return payload;
  });
}

std::expected<std::vector<PlanSummary>, AppError> desktop_get_plans(
    const ManagedVpnController& state) {
  return state.with_lock(
      [](DesktopVpnController& controller) { return PlanSummary::clone_all(controller.plans); });
}

std::expected<WireGuardInstallStatus, AppError> desktop_get_wireguard_install_status(
    const ManagedVpnController& state) {
  return state.with_lock([](DesktopVpnController& controller) {
    return controller.backend.install_status(controller.api.wireguard_download_url);
  });
}

std::expected<BackendHealth, AppError> vpn_get_backend_health(const ManagedVpnController& state) {
  return state.with_lock(
      [](DesktopVpnController& controller) { return controller.refresh_backend_health(); });
}

std::expected<DiagnosticsReport, AppError> vpn_collect_diagnostics(
    const ManagedVpnController& state) {
  return state.with_lock([](DesktopVpnController& controller) {
    const auto& active = controller.status.active_tunnel;
    std::optional<std::string> tunnel_name;
    if (active) tunnel_name = active->tunnel_name;
    DiagnosticsReport report = controller.backend.collect_diagnostics(tunnel_name);
    // The controller's own record of the tunnel, whatever the backend saw.
    report.active_tunnel = active ? std::optional<ActiveTunnel>(active->clone()) : std::nullopt;
    return report;
  });
}

std::expected<ConnectionActionResult, AppError> request_connection_action(
    const ManagedVpnController& state, ConnectionActionRequest request) {
  return state.with_lock([&](DesktopVpnController& controller) {
    const BackendHealth health = controller.refresh_backend_health();
    std::string message =
        connection_action_message(request, controller.session.logged_in, health.ready);
    controller.status.bridge_message = message;
    return ConnectionActionResult{std::move(request.node_id), request.connect, std::move(message)};
  });
}

}  // namespace qn
