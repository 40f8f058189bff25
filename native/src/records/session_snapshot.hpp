#pragma once

// The signed-in session: the controller's stored session, the session file's
// content and the result of the account commands.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/account.hpp"

namespace qn {

struct AuthSnapshot {
  bool logged_in = false;
  std::optional<std::string> token;
  std::optional<SessionUser> user;
  std::optional<SessionSubscription> subscription;
  std::optional<std::string> device_fingerprint;

  // loggedIn false, everything else absent.
  static AuthSnapshot signed_out() { return AuthSnapshot{}; }

  // Compact form (account command results, BootstrapState.auth).
  void serialize(std::string& out) const;
  // The session file's exact text: two-space indent, line feeds, no final
  // line break.
  std::string serialize_pretty() const;
  // Reads the session file's text (already decoded as UTF-8).
  static std::expected<AuthSnapshot, std::string> deserialize(std::string_view json_text);
  AuthSnapshot clone() const { return *this; }
  bool operator==(const AuthSnapshot&) const = default;
};

}  // namespace qn
