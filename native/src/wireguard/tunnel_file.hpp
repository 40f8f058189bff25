#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_error.hpp"
#include "records/command_args.hpp"
#include "records/tunnel_material.hpp"

namespace qn {

// ASCII letters, digits and "_" stay; every other character becomes one "-".
std::string filter_tunnel_name_chars(std::string_view text);

// A safe tunnel name, one WireGuard for Windows accepts: filtered, "-" trimmed at
// both ends, lower-cased, cut to 32 characters (and "-" trimmed again), a
// reserved device name (con, nul, com1, ...) prefixed with "qn-"; an empty
// result is "qn-default". Idempotent.
std::string sanitize_tunnel_name(std::string_view text);

// The request's tunnelName when present, else "qn-" + nodeId; sanitised.
std::string tunnel_name_for_request(const ConnectTunnelRequest& request);

// <config_root>\tunnels: the folder of the tunnel files.
std::filesystem::path tunnel_folder(const std::filesystem::path& config_root);

// <config_root>\tunnels\<name>.conf
std::filesystem::path tunnel_file_path(const std::filesystem::path& config_root,
                                       std::string_view tunnel_name);

// The tunnel file text: LF line ends, one final LF. Keys, endpoints and the
// items of the lists are written trimmed of white space, as WireGuard reads
// them; an empty PresharedKey and MTU 0 (WireGuard's "none" and "automatic")
// give no line.
std::string render_tunnel_file(const TunnelMaterial& material);

// Rejects material WireGuard would refuse or whose texts would add lines or
// settings to the tunnel file: keys that are not 32 bytes of base64, missing or
// malformed addresses and allowed IPs (a prefix length with a leading zero
// included), an endpoint that is not host:port or [IPv6]:port, an MTU below 576,
// control characters, a DNS item holding "," or a "#" in any text (WireGuard would
// split the item or cut the line at the comment). Texts are judged trimmed, as
// they are written.
// Details name the first offending member.
std::expected<void, AppError> validate_tunnel_material(const TunnelMaterial& material);

// The private and preshared keys as the tunnel file holds them (none empty).
std::vector<std::string> tunnel_secrets(const TunnelMaterial& material);

// Writes the rendered material as a private file (current user, local system and
// Administrators only), first deleting what interrupted writes left in its
// folder. The folder must exist.
std::expected<void, AppError> write_tunnel_file(const std::filesystem::path& path,
                                                const TunnelMaterial& material);

// Deletes the temporaries of interrupted tunnel file writes (each may hold a
// private key) in the folder of the tunnel files.
void remove_tunnel_file_leftovers(const std::filesystem::path& tunnel_folder);

}  // namespace qn
