#pragma once

// WireGuard settings of one tunnel as the service provisions them. Read only
// (from a service answer or a command argument); never written as JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.hpp"

namespace qn {

struct InterfaceConfig {
  std::string private_key;
  std::vector<std::string> addresses;
  std::vector<std::string> dns_servers;
  std::optional<std::uint16_t> mtu;
  std::optional<std::uint16_t> listen_port;

  static std::expected<InterfaceConfig, std::string> deserialize(std::string_view json_text);
  static std::expected<InterfaceConfig, std::string> deserialize(const json::Value& value);
  bool operator==(const InterfaceConfig&) const = default;
};

struct PeerConfig {
  std::string public_key;
  std::optional<std::string> preshared_key;
  std::vector<std::string> allowed_ips;
  std::optional<std::string> endpoint;
  std::optional<std::uint16_t> persistent_keepalive;

  static std::expected<PeerConfig, std::string> deserialize(std::string_view json_text);
  static std::expected<PeerConfig, std::string> deserialize(const json::Value& value);
  static std::vector<PeerConfig> clone_all(const std::vector<PeerConfig>& peers) { return peers; }
  bool operator==(const PeerConfig&) const = default;
};

struct TunnelMaterial {
  std::string endpoint;
  // JSON member "interface"; that word is a macro in the Windows headers.
  InterfaceConfig interface_config;
  std::vector<PeerConfig> peers;

  static std::expected<TunnelMaterial, std::string> deserialize(std::string_view json_text);
  static std::expected<TunnelMaterial, std::string> deserialize(const json::Value& value);
  TunnelMaterial clone() const { return *this; }
  bool operator==(const TunnelMaterial&) const = default;
};

}  // namespace qn
