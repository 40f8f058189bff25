#pragma once

// What the controller reports about itself. Written as compact JSON only.

#include <optional>
#include <string>
#include <string_view>

#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/session_snapshot.hpp"

namespace qn {

enum class VpnPhase { idle, connecting, connected, disconnecting, error };

// "idle", "connecting", "connected", "disconnecting" or "error".
std::string_view to_string(VpnPhase phase);
// Appends the phase as a JSON string.
void serialize(VpnPhase phase, std::string& out);

struct VpnStatus {
  VpnPhase phase = VpnPhase::idle;
  std::string bridge_message;
  BackendHealth backend;
  std::optional<ActiveTunnel> active_tunnel;
  std::optional<AppError> last_error;

  // Also the payload text of the "vpn://status" event.
  void serialize(std::string& out) const;
  std::string to_ipc_json() const;
  VpnStatus clone() const { return *this; }
  bool operator==(const VpnStatus&) const = default;
};

struct ApiConfig {
  std::string base_url;
  std::optional<std::string> wireguard_download_url;

  void serialize(std::string& out) const;
  bool operator==(const ApiConfig&) const = default;
};

struct BootstrapState {
  std::string product_name;
  std::string version;
  std::string runtime_label;
  std::string bridge_message;
  std::string platform;
  BackendHealth backend;
  AuthSnapshot auth;
  ApiConfig api;

  void serialize(std::string& out) const;
  std::string to_ipc_json() const;
  bool operator==(const BootstrapState&) const = default;
};

struct ConnectionActionResult {
  std::string node_id;
  bool connect = false;
  std::string message;

  void serialize(std::string& out) const;
  std::string to_ipc_json() const;
  bool operator==(const ConnectionActionResult&) const = default;
};

}  // namespace qn
