#pragma once

// The signed-in session: the controller's stored session, the session file's
// content and the result of the account commands.

#include <optional>
#include <string>
#include <string_view>

#include "records/account.hpp"
#include "records/json_schema.hpp"

namespace qn {

struct AuthSnapshot {
  bool logged_in = false;
  std::optional<std::string> token;
  std::optional<SessionUser> user;
  std::optional<SessionSubscription> subscription;
  std::optional<std::string> device_fingerprint;

  // loggedIn false, everything else absent.
  static AuthSnapshot signed_out() { return AuthSnapshot{}; }

  AuthSnapshot clone() const { return *this; }
  bool operator==(const AuthSnapshot&) const = default;
};

template <>
struct json::Schema<AuthSnapshot> {
  static constexpr std::string_view name = "AuthSnapshot";
  static constexpr auto fields = std::tuple{
      field("loggedIn", &AuthSnapshot::logged_in),
      field("token", &AuthSnapshot::token),
      field("user", &AuthSnapshot::user),
      field("subscription", &AuthSnapshot::subscription),
      field("deviceFingerprint", &AuthSnapshot::device_fingerprint),
  };
};

}  // namespace qn
