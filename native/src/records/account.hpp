/*
 * Records of the service's answers to sign-in, registration and verification-code requests. Each
 * one has a json::Schema that maps a camelCase key onto each member, and that schema drives both
 * reading and writing. On reading, a member that is not std::optional must be present, or the
 * whole read fails with "missing field". Optional members may be missing or null. Unknown keys are
 * skipped. AuthResponse nests SessionUser and an optional SessionSubscription, so one read fills
 * all three. The records are plain values: clone returns a copy, and == compares member by member.
 */
#pragma once

// The account as the service describes it, and the answers to sign-in,
// registration and verification-code requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_schema.hpp"

namespace qn {

struct SessionUser {
  std::string id;
  std::string email;
  std::string role;
  std::string invite_code;
  std::string status;
  std::string member_id;
  std::string plan_name;
  // Read as a whole number in the int64 range. A fraction or an out-of-range value fails the read,
  // so the 0 default remains only in a record that was never read.
  std::int64_t days_remaining = 0;
  std::int64_t device_limit = 0;
  std::string created_at;

  SessionUser clone() const { return *this; }
  bool operator==(const SessionUser&) const = default;
};

template <>
struct json::Schema<SessionUser> {
  static constexpr std::string_view name = "SessionUser";
  // The tuple order is the written order and also the positional order when the record arrives as
  // a JSON array. Leaving out a member stops compiling.
  static constexpr auto fields = std::tuple{
      field("id", &SessionUser::id),
      field("email", &SessionUser::email),
      field("role", &SessionUser::role),
      field("inviteCode", &SessionUser::invite_code),
      field("status", &SessionUser::status),
      field("memberId", &SessionUser::member_id),
      field("planName", &SessionUser::plan_name),
      field("daysRemaining", &SessionUser::days_remaining),
      field("deviceLimit", &SessionUser::device_limit),
      field("createdAt", &SessionUser::created_at),
  };
};

struct SessionSubscription {
  std::string id;
  std::string plan_id;
  std::string plan_name;
  std::int64_t device_limit = 0;
  std::string status;
  std::string starts_at;
  std::string expires_at;

  SessionSubscription clone() const { return *this; }
  bool operator==(const SessionSubscription&) const = default;
};

template <>
struct json::Schema<SessionSubscription> {
  static constexpr std::string_view name = "SessionSubscription";
  static constexpr auto fields = std::tuple{
      field("id", &SessionSubscription::id),
      field("planId", &SessionSubscription::plan_id),
      field("planName", &SessionSubscription::plan_name),
      field("deviceLimit", &SessionSubscription::device_limit),
      field("status", &SessionSubscription::status),
      field("startsAt", &SessionSubscription::starts_at),
      field("expiresAt", &SessionSubscription::expires_at),
  };
};

// Answer to sign-in and registration. Read only.
struct AuthResponse {
  std::string token;
  SessionUser user;
  // A missing or null "subscription" leaves this nullopt, and it is written back as null.
  std::optional<SessionSubscription> subscription;

  bool operator==(const AuthResponse&) const = default;
};

template <>
struct json::Schema<AuthResponse> {
  static constexpr std::string_view name = "AuthResponse";
  static constexpr auto fields = std::tuple{
      field("token", &AuthResponse::token),
      field("user", &AuthResponse::user),
      field("subscription", &AuthResponse::subscription),
  };
};

struct VerificationCodeResponse {
  // Required even though it has a default: a missing "ok" fails the read, and the value must be a
  // JSON boolean.
  bool ok = false;
  std::string email;
  std::string masked_email;
  std::string expires_at;
  // The only optional member here, so an answer without "debugCode" still reads.
  std::optional<std::string> debug_code;

  bool operator==(const VerificationCodeResponse&) const = default;
};

template <>
struct json::Schema<VerificationCodeResponse> {
  static constexpr std::string_view name = "VerificationCodeResponse";
  static constexpr auto fields = std::tuple{
      field("ok", &VerificationCodeResponse::ok),
      field("email", &VerificationCodeResponse::email),
      field("maskedEmail", &VerificationCodeResponse::masked_email),
      field("expiresAt", &VerificationCodeResponse::expires_at),
      field("debugCode", &VerificationCodeResponse::debug_code),
  };
};

}  // namespace qn
