/*
 * Runs the connect sequence that a worker performs with the controller locked. It checks the
 * session, gets the device fingerprint, marks the status connecting, and asks the service for a
 * client session for the node. It then saves the refreshed account, takes down any recorded tunnel
 * and brings the provisioned one up. Status is changed in place at each step, and the local fail
 * helper turns each later error into phase error.
 */
#include "commands/connect_flow.hpp"

#include <optional>
#include <utility>

#include "api/api_client.hpp"
#include "platform/env.hpp"
#include "records/messages.hpp"
#include "records/provisioning.hpp"

namespace qn {

std::string device_name() {
  if (auto name = platform::env_var_text("COMPUTERNAME")) return std::move(*name);
  return std::string(DEFAULT_DEVICE_NAME);
}

std::expected<VpnStatus, AppError> connect(DesktopVpnController& controller,
                                           ConnectTunnelRequest request) {
  VpnStatus& status = controller.status;
  AuthSnapshot& session = controller.session;

  // These checks come before any status change, so a signed-out call leaves the status exactly as
  // it was.
  if (!session.logged_in) return std::unexpected(errors::auth_required());
  if (!session.token) return std::unexpected(errors::session_missing());
  // Copied so the Authorization value does not depend on session, which is updated below.
  const std::string token = *session.token;

  // Fails only when the system's random source does; nothing has changed yet.
  auto fingerprint = controller.ensure_device_fingerprint();
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));

  status.phase = VpnPhase::connecting;
  status.bridge_message = connecting_text(request.node_id);
  status.last_error.reset();

  auto fail = [&status](AppError error) -> std::expected<VpnStatus, AppError> {
    status.phase = VpnPhase::error;
    status.last_error = error;
    return std::unexpected(std::move(error));
  };

  // The body pairs the device name and fingerprint with the node; the service's answer decides the
  // tunnel's name and settings.
  const ClientSessionRequest body{device_name(), std::move(*fingerprint), "windows",
                                  request.node_id};
  std::string body_text = json::to_compact(body);
  auto answer = controller.api.post_record<ClientSessionResponse>(
      API_PATH_CLIENT_SESSION, std::move(body_text), {{"Authorization", "Bearer " + token}});
  if (!answer) return fail(std::move(answer.error()));

  // The account is refreshed and saved before any tunnel changes, so a failed save stops the flow
  // with the old tunnel untouched.
  session.user = std::move(answer->user);
  session.subscription = std::move(answer->subscription);
  if (auto saved = controller.session_store.save(session); !saved)
    return fail(std::move(saved.error()));

  ProvisionedConnectProfile& profile = answer->connect_profile;
  const ConnectTunnelRequest backend_request{
      std::move(request.node_id), std::move(profile.display_name), std::move(profile.tunnel_name),
      std::move(profile.material)};

  // The old tunnel stays recorded when it cannot be taken down.
  if (status.active_tunnel) {
    // The recorded tunnel is taken down before the new one is brought up, so at most one of them
    // is recorded at a time.
    if (auto down = controller.backend.disconnect(status.active_tunnel->tunnel_name); !down)
      return fail(std::move(down.error()));
    status.active_tunnel.reset();
  }

  auto tunnel = controller.backend.connect(backend_request);
  // A failed connect checks whether a service of that tunnel is still present and records it, so a
  // later disconnect can take it down.
  if (!tunnel) {
    status.bridge_message = std::string(CONNECT_FAILED_TEXT);
    // Its service, of an earlier tunnel of the name or of the new one, may be left.
    if (auto left = controller.backend.tunnel_for(backend_request))
      controller.record_left_tunnel(tunnel.error(), std::move(*left));
    return fail(std::move(tunnel.error()));
  }

  // Health is read again after the connect, because bringing up the tunnel may have changed it.
  status.backend = controller.backend.health();
  tunnel->connected = true;
  status.bridge_message = connected_text(tunnel->display_name);
  status.active_tunnel = std::move(*tunnel);
  status.last_error.reset();
  status.phase = VpnPhase::connected;
  return status.clone();
}

}  // namespace qn
