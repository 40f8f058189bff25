#pragma once

// The account as the service describes it, and the answers to sign-in,
// registration and verification-code requests.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qn {

struct SessionUser {
  std::string id;
  std::string email;
  std::string role;
  std::string invite_code;
  std::string status;
  std::string member_id;
  std::string plan_name;
  std::int64_t days_remaining = 0;
  std::int64_t device_limit = 0;
  std::string created_at;

  static std::expected<SessionUser, std::string> deserialize(std::string_view json_text);
  void serialize(std::string& out) const;
  SessionUser clone() const { return *this; }
  bool operator==(const SessionUser&) const = default;
};

struct SessionSubscription {
  std::string id;
  std::string plan_id;
  std::string plan_name;
  std::int64_t device_limit = 0;
  std::string status;
  std::string starts_at;
  std::string expires_at;

  static std::expected<SessionSubscription, std::string> deserialize(std::string_view json_text);
  void serialize(std::string& out) const;
  SessionSubscription clone() const { return *this; }
  bool operator==(const SessionSubscription&) const = default;
};

// Answer to sign-in and registration. Read only.
struct AuthResponse {
  std::string token;
  SessionUser user;
  std::optional<SessionSubscription> subscription;

  static std::expected<AuthResponse, std::string> deserialize(std::string_view json_text);
  bool operator==(const AuthResponse&) const = default;
};

struct VerificationCodeResponse {
  bool ok = false;
  std::string email;
  std::string masked_email;
  std::string expires_at;
  std::optional<std::string> debug_code;

  static std::expected<VerificationCodeResponse, std::string> deserialize(
      std::string_view json_text);
  void serialize(std::string& out) const;
  std::string to_ipc_json() const;  // result of desktop_send_verification_code
  bool operator==(const VerificationCodeResponse&) const = default;
};

}  // namespace qn
