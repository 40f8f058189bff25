#include "wireguard/tunnel_file.hpp"

#include <cstdint>
#include <optional>

#include "platform/fs.hpp"
#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/pure/text.hpp"

namespace qn {
namespace {

// WireGuard for Windows' limit on tunnel names, and the device names Windows
// reserves (checked in lower case: sanitised names are).
constexpr std::size_t TUNNEL_NAME_LIMIT = 32;
constexpr std::string_view RESERVED_NAMES[] = {
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
// WireGuard refuses an MTU below this.
constexpr std::uint16_t MIN_MTU = 576;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string_view trimmed(std::string_view text) {
  return platform::trim_unicode_whitespace(text);
}

// A list setting's value: WireGuard splits it at commas and trims each item, so
// the items are written trimmed and a blank around one changes nothing.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += trimmed(items[i]);
  }
  return out;
}

// C0 controls (line feed, carriage return, ...), DEL and the C1 controls
// (U+0080 to U+009F, which include NEL). The text is UTF-8 from a JSON reader.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// One item of a list setting as WireGuard reads it back: it splits the value at
// every "," and ends the line at the first "#" (a comment), so an item holding
// either would be read as more items or cut short.
bool is_list_item(std::string_view item) {
  return !item.empty() && !has_control_character(item) &&
         item.find_first_of(",#") == std::string_view::npos;
}

// A decimal number of 1 to `digits` digits, or nothing.
std::optional<unsigned> decimal(std::string_view text, std::size_t digits) {
  if (text.empty() || text.size() > digits) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Exactly 32 bytes in standard base64: 43 characters and one "=", the unused
// low bits of the last character zero (wg refuses any other spelling).
bool is_key(std::string_view text) {
  if (text.size() != 44 || text[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i) {
    if (base64_value(text[i]) < 0) return false;
  }
  return (base64_value(text[42]) & 3) == 0;
}

// Four decimal parts from 0 to 255, without leading zeros.
bool is_ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    const auto value = decimal(part, 3);
    if (!value || *value > 255 || (part.size() > 1 && part[0] == '0')) return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    if (parts == 4) return false;
    text.remove_prefix(dot + 1);
  }
}

// Groups of 1 to 4 hex digits joined by ":", at most one "::" standing for one
// or more zero groups, optionally ending in an IPv4 address (two groups).
bool is_ipv6(std::string_view text) {
  int groups = 0;
  bool gap = false;
  if (text.starts_with("::")) {
    gap = true;
    text.remove_prefix(2);
  }
  while (!text.empty()) {
    const std::size_t colon = text.find(':');
    const std::string_view group = text.substr(0, colon);
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!is_ipv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (const char c : group) {
      if (!is_hex_digit(c)) return false;
    }
    ++groups;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
    if (text.starts_with(':')) {
      if (gap) return false;
      gap = true;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return false;  // a single ":" at the end
    }
  }
  return gap ? groups < 8 : groups == 8;
}

// An IPv4 or IPv6 address with an optional prefix length in its range: hexadecimal
// digits, ":", "." and "/" only, so never an item WireGuard would split or cut.
bool is_address_with_prefix(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  unsigned longest = 0;
  if (is_ipv4(address)) {
    longest = 32;
  } else if (is_ipv6(address)) {
    longest = 128;
  } else {
    return false;
  }
  if (slash == std::string_view::npos) return true;
  // WireGuard for Windows (Go's netip) refuses a length with a leading zero.
  const std::string_view length = text.substr(slash + 1);
  const auto prefix = decimal(length, 3);
  return prefix && *prefix <= longest && (length.size() == 1 || length[0] != '0');
}

// host:port or [IPv6]:port (a zone allowed in the brackets, without "#": WireGuard
// ends the line at it) with a port from 1 to 65535; a host is an IPv4 address or a
// DNS name.
bool is_endpoint(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const auto port = decimal(text.substr(colon + 1), 5);
  if (!port || *port < 1 || *port > 65535) return false;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[')) {
    if (host.size() < 4 || !host.ends_with(']')) return false;
    host = host.substr(1, host.size() - 2);
    const std::size_t zone = host.find('%');
    if (zone != std::string_view::npos) {
      const std::string_view name = host.substr(zone + 1);
      if (name.empty() || name.find_first_of("[] #") != std::string_view::npos ||
          has_control_character(name)) {
        return false;
      }
    }
    return is_ipv6(host.substr(0, zone));
  }
  if (host.empty()) return false;
  for (const char c : host) {
    if (!is_name_char(c) && c != '-' && c != '.') return false;
  }
  return true;
}

bool is_reserved_name(std::string_view name) {
  for (const std::string_view reserved : RESERVED_NAMES) {
    if (name == reserved) return true;
  }
  return false;
}

std::string_view trim_dashes(std::string_view text) {
  const std::size_t begin = text.find_first_not_of('-');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of('-');
  return text.substr(begin, end - begin + 1);
}

// The name of a tunnel file: a sanitised tunnel name followed by ".conf".
bool is_tunnel_file_name(const std::filesystem::path& name) {
  const std::string text = platform::display_path(name);
  constexpr std::string_view suffix = ".conf";
  if (!text.ends_with(suffix)) return false;
  const std::string_view stem = std::string_view(text).substr(0, text.size() - suffix.size());
  return sanitize_tunnel_name(stem) == stem;
}

}  // namespace

std::string filter_tunnel_name_chars(std::string_view text) {
  const std::string valid = platform::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (const char c : valid) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte: same character
    out += is_name_char(c) ? c : '-';
  }
  return out;
}

std::string sanitize_tunnel_name(std::string_view text) {
  const std::string filtered = filter_tunnel_name_chars(text);
  std::string_view name = trim_dashes(filtered);
  if (name.empty()) return "qn-default";
  // The first character is no "-", so the cut name is never empty.
  name = trim_dashes(name.substr(0, TUNNEL_NAME_LIMIT));
  std::string lowered = platform::ascii_lower(name);
  if (is_reserved_name(lowered)) return "qn-" + lowered;
  return lowered;
}

std::string tunnel_name_for_request(const ConnectTunnelRequest& request) {
  return sanitize_tunnel_name(request.tunnel_name ? *request.tunnel_name : "qn-" + request.node_id);
}

std::filesystem::path tunnel_folder(const std::filesystem::path& config_root) {
  return platform::join_path(config_root, "tunnels");
}

std::filesystem::path tunnel_file_path(const std::filesystem::path& config_root,
                                       std::string_view tunnel_name) {
  return platform::join_path(tunnel_folder(config_root), std::string(tunnel_name) + ".conf");
}

std::string render_tunnel_file(const TunnelMaterial& material) {
  const InterfaceConfig& iface = material.interface_config;
  std::string out = "[Interface]\n";
  out += "PrivateKey = " + std::string(trimmed(iface.private_key)) + "\n";
  out += "Address = " + joined(iface.addresses) + "\n";
  if (!iface.dns_servers.empty()) out += "DNS = " + joined(iface.dns_servers) + "\n";
  if (iface.mtu && *iface.mtu != 0) out += "MTU = " + std::to_string(*iface.mtu) + "\n";
  if (iface.listen_port) out += "ListenPort = " + std::to_string(*iface.listen_port) + "\n";
  for (const PeerConfig& peer : material.peers) {
    out += "\n[Peer]\n";
    out += "PublicKey = " + std::string(trimmed(peer.public_key)) + "\n";
    out += "AllowedIPs = " + joined(peer.allowed_ips) + "\n";
    if (peer.preshared_key && !trimmed(*peer.preshared_key).empty()) {
      out += "PresharedKey = " + std::string(trimmed(*peer.preshared_key)) + "\n";
    }
    out += "Endpoint = " + std::string(trimmed(peer.endpoint.value_or(material.endpoint))) + "\n";
    if (peer.persistent_keepalive) {
      out += "PersistentKeepalive = " + std::to_string(*peer.persistent_keepalive) + "\n";
    }
  }
  return out;
}

std::expected<void, AppError> validate_tunnel_material(const TunnelMaterial& material) {
  // The first offending member by its JSON name; its value may be a key.
  std::optional<std::string> invalid;
  const auto require = [&](bool valid, const std::string& member) {
    if (!valid && !invalid) invalid = member;
  };
  const auto require_addresses = [&](const std::vector<std::string>& items,
                                     const std::string& member) {
    require(!items.empty(), member);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string_view item = trimmed(items[i]);
      require(is_address_with_prefix(item), member + "[" + std::to_string(i) + "]");
    }
  };

  const InterfaceConfig& iface = material.interface_config;
  require(!has_control_character(trimmed(material.endpoint)), "endpoint");
  require(is_key(trimmed(iface.private_key)), "interface.privateKey");
  require_addresses(iface.addresses, "interface.addresses");
  for (std::size_t i = 0; i < iface.dns_servers.size(); ++i) {
    require(is_list_item(trimmed(iface.dns_servers[i])),
            "interface.dnsServers[" + std::to_string(i) + "]");
  }
  require(!iface.mtu || *iface.mtu == 0 || *iface.mtu >= MIN_MTU, "interface.mtu");
  for (std::size_t i = 0; i < material.peers.size(); ++i) {
    const PeerConfig& peer = material.peers[i];
    const std::string prefix = "peers[" + std::to_string(i) + "].";
    require(is_key(trimmed(peer.public_key)), prefix + "publicKey");
    if (peer.preshared_key) {
      const std::string_view key = trimmed(*peer.preshared_key);
      require(key.empty() || is_key(key), prefix + "presharedKey");
    }
    require_addresses(peer.allowed_ips, prefix + "allowedIps");
    require(is_endpoint(trimmed(peer.endpoint.value_or(material.endpoint))),
            peer.endpoint ? prefix + "endpoint" : "endpoint");
  }
  if (invalid) return std::unexpected(errors::tunnel_material_invalid(std::move(*invalid)));
  return {};
}

std::vector<std::string> tunnel_secrets(const TunnelMaterial& material) {
  std::vector<std::string> secrets;
  const auto add = [&](std::string_view key) {
    if (!trimmed(key).empty()) secrets.emplace_back(trimmed(key));
  };
  add(material.interface_config.private_key);
  for (const PeerConfig& peer : material.peers) {
    if (peer.preshared_key) add(*peer.preshared_key);
  }
  return secrets;
}

std::expected<void, AppError> write_tunnel_file(const std::filesystem::path& path,
                                                const TunnelMaterial& material) {
  remove_tunnel_file_leftovers(path.parent_path());
  auto written = platform::write_private_file(path, render_tunnel_file(material),
                                              platform::PrivateAccess::owner_and_system);
  if (!written) return std::unexpected(errors::io_error(written.error().display_text()));
  return {};
}

void remove_tunnel_file_leftovers(const std::filesystem::path& tunnel_folder) {
  platform::remove_private_leftovers(tunnel_folder, is_tunnel_file_name);
}

}  // namespace qn
