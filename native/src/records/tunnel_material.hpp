/*
 * Plain value records for one tunnel's WireGuard settings: the interface (private key, addresses,
 * DNS servers, optional MTU and listen port), each peer, and the tunnel that joins an endpoint,
 * one interface and its peer list. Each struct is paired with a json::Schema specialization whose
 * fields tuple maps the camelCase JSON member names to the struct members. The deserialize
 * functions in records_json.cpp read these records only through those schemas. The defaulted ==
 * compares member by member, so two records are equal only when every key, list entry and optional
 * value matches.
 */
#pragma once

// WireGuard settings of one tunnel as the service provisions them. Read only
// (from a service answer or a command argument); never written as JSON.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_schema.hpp"

namespace qn {

struct InterfaceConfig {
  std::string private_key;
  std::vector<std::string> addresses;
  std::vector<std::string> dns_servers;
  // Both optionals are 16-bit unsigned, so any value held lies in 0 to 65535; an absent one is
  // std::nullopt rather than zero.
  std::optional<std::uint16_t> mtu;
  std::optional<std::uint16_t> listen_port;

  bool operator==(const InterfaceConfig&) const = default;
};

template <>
struct json::Schema<InterfaceConfig> {
  static constexpr std::string_view name = "InterfaceConfig";
  static constexpr auto fields = std::tuple{
      field("privateKey", &InterfaceConfig::private_key),
      field("addresses", &InterfaceConfig::addresses),
      field("dnsServers", &InterfaceConfig::dns_servers),
      field("mtu", &InterfaceConfig::mtu),
      field("listenPort", &InterfaceConfig::listen_port),
  };
};

struct PeerConfig {
  std::string public_key;
  std::optional<std::string> preshared_key;
  std::vector<std::string> allowed_ips;
  std::optional<std::string> endpoint;
  std::optional<std::uint16_t> persistent_keepalive;

  // The vector is returned by value, so the caller gets a deep copy of every peer, since all their
  // members are values.
  static std::vector<PeerConfig> clone_all(const std::vector<PeerConfig>& peers) { return peers; }
  bool operator==(const PeerConfig&) const = default;
};

template <>
struct json::Schema<PeerConfig> {
  static constexpr std::string_view name = "PeerConfig";
  static constexpr auto fields = std::tuple{
      field("publicKey", &PeerConfig::public_key),
      field("presharedKey", &PeerConfig::preshared_key),
      field("allowedIps", &PeerConfig::allowed_ips),
      field("endpoint", &PeerConfig::endpoint),
      field("persistentKeepalive", &PeerConfig::persistent_keepalive),
  };
};

struct TunnelMaterial {
  std::string endpoint;
  // JSON member "interface"; that word is a macro in the Windows headers.
  InterfaceConfig interface_config;
  std::vector<PeerConfig> peers;

  // A plain copy; the nested interface and peer list are copied with it.
  TunnelMaterial clone() const { return *this; }
  bool operator==(const TunnelMaterial&) const = default;
};

template <>
struct json::Schema<TunnelMaterial> {
  static constexpr std::string_view name = "TunnelMaterial";
  // The JSON member "interface" fills interface_config, so the JSON name differs from the C++
  // member name.
  static constexpr auto fields = std::tuple{
      field("endpoint", &TunnelMaterial::endpoint),
      field("interface", &TunnelMaterial::interface_config),
      field("peers", &TunnelMaterial::peers),
  };
};

}  // namespace qn
