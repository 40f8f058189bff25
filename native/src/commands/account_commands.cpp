/*
 * Handles sign-in, registration, verification-code requests, sign-out and session reads against
 * the shared controller. Login and registration build a JSON object of credentials, and sign_in
 * adds this device's fingerprint under the controller lock, posts the body, then replaces and
 * saves the session from the answer. Sign-out clears the session in memory first, then the store's
 * leftovers, the backend's leftovers and the session file. Every command runs its work inside
 * state.with_lock.
 */
#include "commands/account_commands.hpp"

#include <optional>
#include <string>

#include "platform/fs.hpp"
#include "records/json_value.hpp"

namespace qn {
namespace {

// Absent optional fields are sent as JSON null rather than left out, so a registration body always
// has all three members.
json::Value text_or_null(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// The members of a sign-in body; registration adds its own.
json::Object credentials(AuthRequest& request) {
  // Moves email and password out of request; desktop_register reads only the other fields of
  // request afterwards.
  json::Object body;
  body.emplace("email", json::Value(std::move(request.email)));
  body.emplace("password", json::Value(std::move(request.password)));
  return body;
}

// Sends a sign-in or registration body with this device's fingerprint and, on
// success, replaces the stored session with the answer's account and saves it.
std::expected<AuthSnapshot, AppError> sign_in(const ManagedVpnController& state,
                                              std::string_view path, json::Object body) {
  return state.with_lock(
      [&](DesktopVpnController& controller) -> std::expected<AuthSnapshot, AppError> {
        // A fingerprint failure returns before any request is sent and leaves the session
        // unchanged.
        auto fingerprint = controller.ensure_device_fingerprint();
        if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
        body.emplace("deviceFingerprint", json::Value(*fingerprint));
        auto answer = controller.api.post_auth(path, json::Value(std::move(body)));
        if (!answer) return std::unexpected(std::move(answer.error()));

        // The answer replaces the whole session, so token, user and subscription all come from
        // this sign-in, and the fingerprint kept is the one just sent.
        controller.session = AuthSnapshot{true, std::move(answer->token), std::move(answer->user),
                                          std::move(answer->subscription), std::move(*fingerprint)};
        // A failed save keeps the signed-in session in memory.
        if (auto saved = controller.session_store.save(controller.session); !saved)
          return std::unexpected(std::move(saved.error()));
        // A clone, so the caller holds no reference into the controller once the lock is released.
        return controller.session.clone();
      });
}

}  // namespace

std::expected<AuthSnapshot, AppError> desktop_login(const ManagedVpnController& state,
                                                    AuthRequest request) {
  return sign_in(state, API_PATH_LOGIN, credentials(request));
}

std::expected<AuthSnapshot, AppError> desktop_register(const ManagedVpnController& state,
                                                       AuthRequest request) {
  json::Object body = credentials(request);
  // Registration adds these three members to the same credentials object that login sends.
  body.emplace("planId", text_or_null(request.plan_id));
  body.emplace("inviteCode", text_or_null(request.invite_code));
  body.emplace("verificationCode", text_or_null(request.verification_code));
  return sign_in(state, API_PATH_REGISTER, std::move(body));
}

std::expected<VerificationCodeResponse, AppError> desktop_send_verification_code(
    const ManagedVpnController& state, VerificationCodeRequest request) {
  return state.with_lock([&](DesktopVpnController& controller) {
    json::Object body;
    body.emplace("email", json::Value(std::move(request.email)));
    // Without a purpose the code is requested for registration.
    body.emplace("purpose", json::Value(request.purpose ? std::move(*request.purpose)
                                                        : std::string("register")));
    return controller.api.post_record<VerificationCodeResponse>(
        API_PATH_SEND_CODE, json::write_compact(json::Value(std::move(body))));
  });
}

std::expected<AuthSnapshot, AppError> desktop_logout(const ManagedVpnController& state) {
  return state.with_lock(
      [](DesktopVpnController& controller) -> std::expected<AuthSnapshot, AppError> {
        // Memory is signed out before any cleanup, so a failure further down still leaves no
        // session in the controller.
        controller.session = AuthSnapshot::signed_out();
        // No secret of the signed-out user stays behind, a tunnel key included.
        controller.session_store.remove_leftovers();
        controller.backend.remove_leftovers();
        const auto& path = controller.session_store.path();
        // Only an existing file is deleted, so signing out twice or with no saved session still
        // succeeds.
        if (platform::path_exists(path)) {
          // Memory stays signed out even when the file cannot be deleted.
          if (auto removed = platform::remove_file(path); !removed)
            return std::unexpected(errors::io_error(removed.error().display_text()));
        }
        return controller.session.clone();
      });
}

std::expected<AuthSnapshot, AppError> desktop_get_auth(const ManagedVpnController& state) {
  return state.with_lock(
      [](DesktopVpnController& controller) { return controller.session.clone(); });
}

}  // namespace qn
