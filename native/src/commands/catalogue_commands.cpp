/*
 * Serves the start-up state, the public catalogue, plans, installer status, backend health,
 * diagnostics and connection-action requests. Each body runs inside state.with_lock on the one
 * DesktopVpnController and returns freshly built or cloned values, so nothing handed out refers to
 * controller state. Catalogue fetches go through fetch_public_bootstrap and, on success,
 * cache_public_bootstrap, which keeps the client's installer address current for the install
 * commands.
 */
#include "commands/catalogue_commands.hpp"

#include <optional>
#include <string>

#include "records/app_identity.hpp"
#include "records/messages.hpp"

namespace qn {

std::expected<BootstrapState, AppError> bootstrap_state(const ManagedVpnController& state) {
  return state.with_lock([](DesktopVpnController& controller) {
    // Health is refreshed before the message is chosen, so the start-up text reflects the
    // backend's readiness at this moment.
    BackendHealth health = controller.refresh_backend_health();
    // The start-up view does without the catalogue: a failure is not reported here.
    if (auto payload = controller.api.fetch_public_bootstrap())
      controller.cache_public_bootstrap(*payload);

    std::string message(bootstrap_text(controller.session.logged_in, health.ready));
    // Built after the fetch, so ApiConfig carries any download address the fetch has just
    // replaced.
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
    // Unlike bootstrap_state, a failed fetch is returned to the caller here.
    auto payload = controller.api.fetch_public_bootstrap();
    if (payload) controller.cache_public_bootstrap(*payload);
    return payload;
  });
}

std::expected<std::vector<PlanSummary>, AppError> desktop_get_plans(
    const ManagedVpnController& state) {
  // Served from memory; no request is sent.
  return state.with_lock(
      [](DesktopVpnController& controller) { return PlanSummary::clone_all(controller.plans); });
}

std::expected<WireGuardInstallStatus, AppError> desktop_get_wireguard_install_status(
    const ManagedVpnController& state) {
  return state.with_lock([](DesktopVpnController& controller) {
    // The address is the one the last successful catalogue fetch stored, and it is absent when no
    // fetch has succeeded yet.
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
    // Only the tunnel's name is passed, or nothing when no tunnel is recorded.
    DiagnosticsReport report = controller.backend.collect_diagnostics(tunnel_name);
    // The controller's own record of the tunnel, whatever the backend saw.
    report.active_tunnel = active ? std::optional<ActiveTunnel>(active->clone()) : std::nullopt;
    return report;
  });
}

std::expected<ConnectionActionResult, AppError> request_connection_action(
    const ManagedVpnController& state, ConnectionActionRequest request) {
  return state.with_lock([&](DesktopVpnController& controller) {
    // Health is refreshed on every call, so the text follows the current readiness.
    const BackendHealth health = controller.refresh_backend_health();
    std::string message = connection_action_text(request.connect, request.node_id,
                                                 controller.session.logged_in, health.ready);
    // Stored so later status reads show it; this command only records the message and brings no
    // tunnel up or down.
    controller.status.bridge_message = message;
    return ConnectionActionResult{std::move(request.node_id), request.connect, std::move(message)};
  });
}

}  // namespace qn
