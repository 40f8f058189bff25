/*
 * Argument records of the page's commands. They are read with json::read_value, so their errors
 * carry no line or column. Non-optional members (email and password, email, nodeId, and nodeId
 * with connect) must be present. Optional ones may be missing or null. Unknown members are
 * skipped. ConnectTunnelRequest nests an optional TunnelMaterial, which is read through that
 * record's own schema.
 */
#pragma once

// Arguments of the page's commands, read from the parsed value found under
// the call's member "request". Never written.

#include <optional>
#include <string>
#include <string_view>

#include "records/json_schema.hpp"
#include "records/tunnel_material.hpp"

namespace qn {

struct AuthRequest {
  std::string email;
  std::string password;
  // The three optional codes may be absent or null, leaving nullopt.
  std::optional<std::string> plan_id;
  std::optional<std::string> invite_code;
  std::optional<std::string> verification_code;

  bool operator==(const AuthRequest&) const = default;
};

template <>
struct json::Schema<AuthRequest> {
  static constexpr std::string_view name = "AuthRequest";
  static constexpr auto fields = std::tuple{
      field("email", &AuthRequest::email),
      field("password", &AuthRequest::password),
      field("planId", &AuthRequest::plan_id),
      field("inviteCode", &AuthRequest::invite_code),
      field("verificationCode", &AuthRequest::verification_code),
  };
};

struct VerificationCodeRequest {
  std::string email;
  // Absent or null leaves nullopt; any value given must be a string.
  std::optional<std::string> purpose;

  bool operator==(const VerificationCodeRequest&) const = default;
};

template <>
struct json::Schema<VerificationCodeRequest> {
  static constexpr std::string_view name = "VerificationCodeRequest";
  static constexpr auto fields = std::tuple{
      field("email", &VerificationCodeRequest::email),
      field("purpose", &VerificationCodeRequest::purpose),
  };
};

struct ConnectTunnelRequest {
  std::string node_id;
  std::optional<std::string> display_name;
  std::optional<std::string> tunnel_name;
  // When present, it must satisfy TunnelMaterial's schema, or the whole request fails.
  std::optional<TunnelMaterial> material;

  bool operator==(const ConnectTunnelRequest&) const = default;
};

template <>
struct json::Schema<ConnectTunnelRequest> {
  static constexpr std::string_view name = "ConnectTunnelRequest";
  static constexpr auto fields = std::tuple{
      field("nodeId", &ConnectTunnelRequest::node_id),
      field("displayName", &ConnectTunnelRequest::display_name),
      field("tunnelName", &ConnectTunnelRequest::tunnel_name),
      field("material", &ConnectTunnelRequest::material),
  };
};

// vpn_disconnect takes this optionally: a missing or null "request" means no
// request, which the command interface decides before reading it.
struct DisconnectTunnelRequest {
  // Optional, so an empty object {} is a valid request.
  std::optional<std::string> tunnel_name;

  bool operator==(const DisconnectTunnelRequest&) const = default;
};

template <>
struct json::Schema<DisconnectTunnelRequest> {
  static constexpr std::string_view name = "DisconnectTunnelRequest";
  static constexpr auto fields =
      std::tuple{field("tunnelName", &DisconnectTunnelRequest::tunnel_name)};
};

struct ConnectionActionRequest {
  std::string node_id;
  // The false default does not make this member optional: a missing "connect" fails the read.
  bool connect = false;

  bool operator==(const ConnectionActionRequest&) const = default;
};

template <>
struct json::Schema<ConnectionActionRequest> {
  static constexpr std::string_view name = "ConnectionActionRequest";
  static constexpr auto fields = std::tuple{
      field("nodeId", &ConnectionActionRequest::node_id),
      field("connect", &ConnectionActionRequest::connect),
  };
};

}  // namespace qn
