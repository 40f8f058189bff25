/*
 * Declares the records exchanged when a device is provisioned, and gives each one a Schema
 * specialization that pairs every member with its camelCase JSON name. Each record is a plain
 * aggregate with defaulted equality. ClientSessionResponse nests a ProvisionedConnectProfile,
 * which in turn nests TunnelMaterial and ProvisionedPeer, so the answer's JSON nests the same way.
 */
#pragma once

// Device provisioning: the request body (written only) and the service's
// answer (read only).

#include <optional>
#include <string>
#include <string_view>

#include "records/account.hpp"
#include "records/json_schema.hpp"
#include "records/tunnel_material.hpp"

namespace qn {

// Every member is text, so the request's JSON carries four string members.
struct ClientSessionRequest {
  std::string device_name;
  std::string device_fingerprint;
  std::string platform;
  std::string node_id;

  bool operator==(const ClientSessionRequest&) const = default;
};

// The tuple order follows the struct's declaration order. The name string labels the record as a
// whole and is separate from the member keys.
template <>
struct json::Schema<ClientSessionRequest> {
  static constexpr std::string_view name = "ClientSessionRequest";
  static constexpr auto fields = std::tuple{
      field("deviceName", &ClientSessionRequest::device_name),
      field("deviceFingerprint", &ClientSessionRequest::device_fingerprint),
      field("platform", &ClientSessionRequest::platform),
      field("nodeId", &ClientSessionRequest::node_id),
  };
};

// All four members, including assignedIpv4 and provisionedAt, are held as unparsed text.
struct ProvisionedPeer {
  std::string assigned_ipv4;
  std::string public_key;
  std::string status;
  std::string provisioned_at;

  bool operator==(const ProvisionedPeer&) const = default;
};

template <>
struct json::Schema<ProvisionedPeer> {
  static constexpr std::string_view name = "ProvisionedPeer";
  static constexpr auto fields = std::tuple{
      field("assignedIpv4", &ProvisionedPeer::assigned_ipv4),
      field("publicKey", &ProvisionedPeer::public_key),
      field("status", &ProvisionedPeer::status),
      field("provisionedAt", &ProvisionedPeer::provisioned_at),
  };
};

// The profile combines the plain node identifiers with two nested records: material holds the
// tunnel settings and peer holds the service's peer entry.
struct ProvisionedConnectProfile {
  std::string node_id;
  std::string display_name;
  std::string tunnel_name;
  std::string endpoint;
  TunnelMaterial material;
  ProvisionedPeer peer;

  bool operator==(const ProvisionedConnectProfile&) const = default;
};

template <>
struct json::Schema<ProvisionedConnectProfile> {
  static constexpr std::string_view name = "ProvisionedConnectProfile";
  static constexpr auto fields = std::tuple{
      field("nodeId", &ProvisionedConnectProfile::node_id),
      field("displayName", &ProvisionedConnectProfile::display_name),
      field("tunnelName", &ProvisionedConnectProfile::tunnel_name),
      field("endpoint", &ProvisionedConnectProfile::endpoint),
      field("material", &ProvisionedConnectProfile::material),
      field("peer", &ProvisionedConnectProfile::peer),
  };
};

struct ClientSessionResponse {
  SessionUser user;
  // Only subscription is optional here, while user and connect_profile are plain records.
  std::optional<SessionSubscription> subscription;
  ProvisionedConnectProfile connect_profile;

  bool operator==(const ClientSessionResponse&) const = default;
};

template <>
struct json::Schema<ClientSessionResponse> {
  static constexpr std::string_view name = "ClientSessionResponse";
  // The key connectProfile differs from the member connect_profile. The string in the schema
  // entry, not the C++ name, decides the key.
  static constexpr auto fields = std::tuple{
      field("user", &ClientSessionResponse::user),
      field("subscription", &ClientSessionResponse::subscription),
      field("connectProfile", &ClientSessionResponse::connect_profile),
  };
};

}  // namespace qn
