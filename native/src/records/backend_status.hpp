/*
 * Records of the WireGuard backend's state: its health, install status, live tunnel statistics,
 * the active tunnel and a diagnostics report. Each schema makes the writer emit every member in
 * declaration order under a camelCase key. An absent optional is written as null and an empty
 * vector as []. ActiveTunnel nests an optional TunnelStats, and DiagnosticsReport nests a
 * BackendHealth and an optional ActiveTunnel, so one report is written as a single nested object.
 * A schema that skips a member stops compiling.
 */
#pragma once

// What the WireGuard backend reports about itself and the tunnel in use.
// Written as compact JSON only; never read.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_schema.hpp"

namespace qn {

struct BackendHealth {
  std::string provider;
  bool supported = false;
  bool ready = false;
  // Written under the key "requiresAdmin".
  bool requires_admin = false;
  // Each of these three paths is written as null when unknown, independently of the others.
  std::optional<std::string> config_root;
  std::optional<std::string> wireguard_exe;
  std::optional<std::string> wg_exe;
  // Written as [] when empty, not omitted.
  std::vector<std::string> notes;

  // A full copy, including the notes vector.
  BackendHealth clone() const { return *this; }
  bool operator==(const BackendHealth&) const = default;
};

template <>
struct json::Schema<BackendHealth> {
  static constexpr std::string_view name = "BackendHealth";
  static constexpr auto fields = std::tuple{
      field("provider", &BackendHealth::provider),
      field("supported", &BackendHealth::supported),
      field("ready", &BackendHealth::ready),
      field("requiresAdmin", &BackendHealth::requires_admin),
      field("configRoot", &BackendHealth::config_root),
      field("wireguardExe", &BackendHealth::wireguard_exe),
      field("wgExe", &BackendHealth::wg_exe),
      field("notes", &BackendHealth::notes),
  };
};

struct WireGuardInstallStatus {
  bool installed = false;
  // The two executables are reported separately, so one may be found while the other is null.
  std::optional<std::string> wireguard_exe;
  std::optional<std::string> wg_exe;
  // A flag, while installer_path and download_url are separate optionals that the writer emits
  // regardless of it.
  bool installer_cached = false;
  std::optional<std::string> installer_path;
  std::optional<std::string> download_url;

  bool operator==(const WireGuardInstallStatus&) const = default;
};

template <>
struct json::Schema<WireGuardInstallStatus> {
  static constexpr std::string_view name = "WireGuardInstallStatus";
  static constexpr auto fields = std::tuple{
      field("installed", &WireGuardInstallStatus::installed),
      field("wireguardExe", &WireGuardInstallStatus::wireguard_exe),
      field("wgExe", &WireGuardInstallStatus::wg_exe),
      field("installerCached", &WireGuardInstallStatus::installer_cached),
      field("installerPath", &WireGuardInstallStatus::installer_path),
      field("downloadUrl", &WireGuardInstallStatus::download_url),
  };
};

struct TunnelStats {
  // All four members are optional, so stats with nothing known write as four nulls.
  std::optional<std::string> endpoint;
  std::optional<std::string> latest_handshake;
  std::optional<std::string> transfer;
  // The same member name also appears in DiagnosticsReport; each is written from its own record.
  std::optional<std::string> raw_show_output;

  bool operator==(const TunnelStats&) const = default;
};

template <>
struct json::Schema<TunnelStats> {
  static constexpr std::string_view name = "TunnelStats";
  static constexpr auto fields = std::tuple{
      field("endpoint", &TunnelStats::endpoint),
      field("latestHandshake", &TunnelStats::latest_handshake),
      field("transfer", &TunnelStats::transfer),
      field("rawShowOutput", &TunnelStats::raw_show_output),
  };
};

struct ActiveTunnel {
  std::string node_id;
  std::string display_name;
  std::string tunnel_name;
  std::string service_name;
  bool connected = false;
  std::string config_path;
  // When absent, the tunnel writes "stats": null rather than an empty object.
  std::optional<TunnelStats> stats;

  ActiveTunnel clone() const { return *this; }
  bool operator==(const ActiveTunnel&) const = default;
};

template <>
struct json::Schema<ActiveTunnel> {
  static constexpr std::string_view name = "ActiveTunnel";
  static constexpr auto fields = std::tuple{
      field("nodeId", &ActiveTunnel::node_id),
      field("displayName", &ActiveTunnel::display_name),
      field("tunnelName", &ActiveTunnel::tunnel_name),
      field("serviceName", &ActiveTunnel::service_name),
      field("connected", &ActiveTunnel::connected),
      field("configPath", &ActiveTunnel::config_path),
      field("stats", &ActiveTunnel::stats),
  };
};

struct DiagnosticsReport {
  BackendHealth backend;
  // Written as null when no tunnel is active; the backend health is always written in full.
  std::optional<ActiveTunnel> active_tunnel;
  std::optional<std::string> raw_show_output;
  std::optional<std::string> manager_log_excerpt;
  // Written as [] when there are no recommendations.
  std::vector<std::string> recommendations;

  bool operator==(const DiagnosticsReport&) const = default;
};

template <>
struct json::Schema<DiagnosticsReport> {
  static constexpr std::string_view name = "DiagnosticsReport";
  static constexpr auto fields = std::tuple{
      field("backend", &DiagnosticsReport::backend),
      field("activeTunnel", &DiagnosticsReport::active_tunnel),
      field("rawShowOutput", &DiagnosticsReport::raw_show_output),
      field("managerLogExcerpt", &DiagnosticsReport::manager_log_excerpt),
      field("recommendations", &DiagnosticsReport::recommendations),
  };
};

}  // namespace qn
