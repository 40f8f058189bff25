#pragma once

// Arguments of the page's commands, read from the parsed value found under
// the call's member "request". Never written.

#include <expected>
#include <optional>
#include <string>

#include "records/json_value.hpp"
#include "records/tunnel_material.hpp"

namespace qn {

struct AuthRequest {
  std::string email;
  std::string password;
  std::optional<std::string> plan_id;
  std::optional<std::string> invite_code;
  std::optional<std::string> verification_code;

  static std::expected<AuthRequest, std::string> deserialize(const json::Value& value);
  bool operator==(const AuthRequest&) const = default;
};

struct VerificationCodeRequest {
  std::string email;
  std::optional<std::string> purpose;

  static std::expected<VerificationCodeRequest, std::string> deserialize(const json::Value& value);
  bool operator==(const VerificationCodeRequest&) const = default;
};

struct ConnectTunnelRequest {
  std::string node_id;
  std::optional<std::string> display_name;
  std::optional<std::string> tunnel_name;
  std::optional<TunnelMaterial> material;

  static std::expected<ConnectTunnelRequest, std::string> deserialize(const json::Value& value);
  bool operator==(const ConnectTunnelRequest&) const = default;
};

// vpn_disconnect takes this optionally: a missing or null "request" means no
// request, which the command interface decides before calling deserialize.
struct DisconnectTunnelRequest {
  std::optional<std::string> tunnel_name;

  static std::expected<DisconnectTunnelRequest, std::string> deserialize(const json::Value& value);
  bool operator==(const DisconnectTunnelRequest&) const = default;
};

struct ConnectionActionRequest {
  std::string node_id;
  bool connect = false;

  static std::expected<ConnectionActionRequest, std::string> deserialize(const json::Value& value);
  bool operator==(const ConnectionActionRequest&) const = default;
};

}  // namespace qn
