#pragma once

// Device provisioning: the request body (written only) and the service's
// answer (read only).

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/account.hpp"
#include "records/tunnel_material.hpp"

namespace qn {

struct ClientSessionRequest {
  std::string device_name;
  std::string device_fingerprint;
  std::string platform;
  std::string node_id;

  void serialize(std::string& out) const;
  bool operator==(const ClientSessionRequest&) const = default;
};

struct ProvisionedPeer {
  std::string assigned_ipv4;
  std::string public_key;
  std::string status;
  std::string provisioned_at;

  static std::expected<ProvisionedPeer, std::string> deserialize(std::string_view json_text);
  bool operator==(const ProvisionedPeer&) const = default;
};

struct ProvisionedConnectProfile {
  std::string node_id;
  std::string display_name;
  std::string tunnel_name;
  std::string endpoint;
  TunnelMaterial material;
  ProvisionedPeer peer;

  static std::expected<ProvisionedConnectProfile, std::string> deserialize(
      std::string_view json_text);
  bool operator==(const ProvisionedConnectProfile&) const = default;
};

struct ClientSessionResponse {
  SessionUser user;
  std::optional<SessionSubscription> subscription;
  ProvisionedConnectProfile connect_profile;

  static std::expected<ClientSessionResponse, std::string> deserialize(std::string_view json_text);
  bool operator==(const ClientSessionResponse&) const = default;
};

}  // namespace qn
