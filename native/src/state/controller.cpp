#include "state/controller.hpp"

namespace qn {

BackendHealth DesktopVpnController::refresh_backend_health() {
  BackendHealth report = backend.health();
  status.backend = report.clone();
  return report;
}

std::expected<std::string, AppError> DesktopVpnController::ensure_device_fingerprint() {
  if (session.device_fingerprint) return *session.device_fingerprint;
  auto fingerprint = new_device_fingerprint();
  if (!fingerprint) return std::unexpected(errors::io_error(fingerprint.error().display_text()));
  session.device_fingerprint = *fingerprint;
  // The fingerprint then lives in memory until a later save succeeds.
  (void)session_store.save(session);
  return std::move(*fingerprint);
}

void DesktopVpnController::record_left_tunnel(const AppError& failure, ActiveTunnel tunnel) {
  if (errors::leaves_tunnel_service(failure)) status.active_tunnel = std::move(tunnel);
}

void DesktopVpnController::cache_public_bootstrap(const PublicBootstrapPayload& payload) {
  plans = PlanSummary::clone_all(payload.plans);
}

std::expected<ManagedVpnController, std::string> ManagedVpnController::create(Options options) {
  DesktopBackend backend = DesktopBackend::windows();
  BackendHealth health = WindowsWireGuardBackend{}.health();

  auto resolved = SessionStore::resolve();
  std::string_view message = READY_TEXT;
  AuthSnapshot session = AuthSnapshot::signed_out();
  if (resolved) {
    session = resolved->load();
  } else {
    // Compatibility mode: sessions go to the temporary folder and are never read back.
    message = COMPATIBILITY_TEXT;
  }
  SessionStore store = resolved ? std::move(*resolved) : SessionStore::compatibility();
  // A process killed during a save or a tunnel write left its secret in a
  // temporary; a user who never saves or connects again would keep it.
  store.remove_leftovers();
  backend.remove_leftovers();

  auto api = ApiClient::create(std::move(options.http));
  if (!api) return std::unexpected(api_client_failed_text(api.error().description));

  VpnStatus status;
  status.phase = VpnPhase::idle;
  status.bridge_message = std::string(message);
  status.backend = std::move(health);

  return ManagedVpnController(
      std::make_shared<ControllerCell>(DesktopVpnController{std::move(status),
                                                            std::move(*api),
                                                            std::move(store),
                                                            std::move(session),
                                                            {},
                                                            std::move(backend)}));
}

std::expected<ControllerGuard, AppError> ManagedVpnController::lock() const {
  std::shared_ptr<ControllerCell> cell = inner;
  std::unique_lock<std::mutex> held(cell->mutex);
  if (cell->poisoned) return std::unexpected(errors::state_poisoned());
  return ControllerGuard(std::move(cell), std::move(held));
}

}  // namespace qn
