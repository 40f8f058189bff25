#pragma once

// What the WireGuard backend reports about itself and the tunnel in use.
// Written as compact JSON only; never read.

#include <optional>
#include <string>
#include <vector>

namespace qn {

struct BackendHealth {
  std::string provider;
  bool supported = false;
  bool ready = false;
  bool requires_admin = false;
  std::optional<std::string> config_root;
  std::optional<std::string> wireguard_exe;
  std::optional<std::string> wg_exe;
  std::vector<std::string> notes;

  void serialize(std::string& out) const;
  std::string to_ipc_json() const;  // result of vpn_get_backend_health
  BackendHealth clone() const { return *this; }
  bool operator==(const BackendHealth&) const = default;
};

struct WireGuardInstallStatus {
  bool installed = false;
  std::optional<std::string> wireguard_exe;
  std::optional<std::string> wg_exe;
  bool installer_cached = false;
  std::optional<std::string> installer_path;
  std::optional<std::string> download_url;

  void serialize(std::string& out) const;
  std::string to_ipc_json() const;
  bool operator==(const WireGuardInstallStatus&) const = default;
};

struct TunnelStats {
  std::optional<std::string> endpoint;
  std::optional<std::string> latest_handshake;
  std::optional<std::string> transfer;
  std::optional<std::string> raw_show_output;

  void serialize(std::string& out) const;
  bool operator==(const TunnelStats&) const = default;
};

struct ActiveTunnel {
  std::string node_id;
  std::string display_name;
  std::string tunnel_name;
  std::string service_name;
  bool connected = false;
  std::string config_path;
  std::optional<TunnelStats> stats;

  void serialize(std::string& out) const;
  ActiveTunnel clone() const { return *this; }
  bool operator==(const ActiveTunnel&) const = default;
};

struct DiagnosticsReport {
  BackendHealth backend;
  std::optional<ActiveTunnel> active_tunnel;
  std::optional<std::string> raw_show_output;
  std::optional<std::string> manager_log_excerpt;
  std::vector<std::string> recommendations;

  void serialize(std::string& out) const;
  std::string to_ipc_json() const;
  bool operator==(const DiagnosticsReport&) const = default;
};

}  // namespace qn
