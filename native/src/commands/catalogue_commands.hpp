#pragma once

// Bodies of the catalogue, health and diagnostics commands. Each takes the
// controller lock for its whole run and returns copies.

#include <expected>
#include <vector>

#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/catalogue.hpp"
#include "records/command_args.hpp"
#include "records/controller_status.hpp"
#include "state/controller.hpp"

namespace qn {

// Also fetches the catalogue; a failed fetch is dropped and the command succeeds.
std::expected<BootstrapState, AppError> bootstrap_state(const ManagedVpnController& state);
std::expected<PublicBootstrapPayload, AppError> desktop_get_public_bootstrap(
    const ManagedVpnController& state);
std::expected<std::vector<PlanSummary>, AppError> desktop_get_plans(
    const ManagedVpnController& state);
std::expected<WireGuardInstallStatus, AppError> desktop_get_wireguard_install_status(
    const ManagedVpnController& state);
std::expected<BackendHealth, AppError> vpn_get_backend_health(const ManagedVpnController& state);
std::expected<DiagnosticsReport, AppError> vpn_collect_diagnostics(
    const ManagedVpnController& state);
std::expected<ConnectionActionResult, AppError> request_connection_action(
    const ManagedVpnController& state, ConnectionActionRequest request);

}  // namespace qn
