#include "wireguard/tunnel_file.hpp"

#include <cstdint>

#include "platform/fs.hpp"
#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/pure/text.hpp"

namespace qn {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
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
  const std::size_t begin = filtered.find_first_not_of('-');
  if (begin == std::string::npos) return "qn-default";
  const std::size_t end = filtered.find_last_not_of('-');
  return platform::ascii_lower(std::string_view(filtered).substr(begin, end - begin + 1));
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
  out += "PrivateKey = " + iface.private_key + "\n";
  out += "Address = " + joined(iface.addresses) + "\n";
  if (!iface.dns_servers.empty()) out += "DNS = " + joined(iface.dns_servers) + "\n";
  if (iface.mtu) out += "MTU = " + std::to_string(*iface.mtu) + "\n";
  if (iface.listen_port) out += "ListenPort = " + std::to_string(*iface.listen_port) + "\n";
  for (const PeerConfig& peer : material.peers) {
    out += "\n[Peer]\n";
    out += "PublicKey = " + peer.public_key + "\n";
    out += "AllowedIPs = " + joined(peer.allowed_ips) + "\n";
    if (peer.preshared_key) out += "PresharedKey = " + *peer.preshared_key + "\n";
    out += "Endpoint = " + peer.endpoint.value_or(material.endpoint) + "\n";
    if (peer.persistent_keepalive) {
      out += "PersistentKeepalive = " + std::to_string(*peer.persistent_keepalive) + "\n";
    }
  }
  return out;
}

std::expected<void, AppError> validate_tunnel_material(const TunnelMaterial& material) {
  // The first offending member by its JSON name; its value may be a key.
  const auto check = [](std::string_view text,
                        const std::string& member) -> std::optional<AppError> {
    if (has_control_character(text)) return errors::tunnel_material_invalid(member);
    return std::nullopt;
  };
  const auto check_all = [&](const std::vector<std::string>& items,
                             const std::string& member) -> std::optional<AppError> {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (auto error = check(items[i], member + "[" + std::to_string(i) + "]")) return error;
    }
    return std::nullopt;
  };
  const InterfaceConfig& iface = material.interface_config;
  std::optional<AppError> error = check(material.endpoint, "endpoint");
  if (!error) error = check(iface.private_key, "interface.privateKey");
  if (!error) error = check_all(iface.addresses, "interface.addresses");
  if (!error) error = check_all(iface.dns_servers, "interface.dnsServers");
  for (std::size_t i = 0; !error && i < material.peers.size(); ++i) {
    const PeerConfig& peer = material.peers[i];
    const std::string prefix = "peers[" + std::to_string(i) + "].";
    error = check(peer.public_key, prefix + "publicKey");
    if (!error && peer.preshared_key) error = check(*peer.preshared_key, prefix + "presharedKey");
    if (!error) error = check_all(peer.allowed_ips, prefix + "allowedIps");
    if (!error && peer.endpoint) error = check(*peer.endpoint, prefix + "endpoint");
  }
  if (error) return std::unexpected(std::move(*error));
  return {};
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
