/*
 * Status records that the controller writes for the page: the VPN status, the startup state, the
 * API settings and the answer to a connection action. The writer turns the phase enum into text
 * through to_string. BackendHealth, ActiveTunnel, AppError and AuthSnapshot are written through
 * their own schemas. Absent optionals are written as null, and every member is written in
 * declaration order.
 */
#pragma once

// What the controller reports about itself. Written as compact JSON only.

#include <optional>
#include <string>
#include <string_view>

#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/json_schema.hpp"
#include "records/session_snapshot.hpp"

namespace qn {

enum class VpnPhase { idle, connecting, connected, disconnecting, error };

// "idle", "connecting", "connected", "disconnecting" or "error".
std::string_view to_string(VpnPhase phase);

struct VpnStatus {
  // Written as a string; for example, connecting becomes "connecting".
  VpnPhase phase = VpnPhase::idle;
  std::string bridge_message;
  BackendHealth backend;
  std::optional<ActiveTunnel> active_tunnel;
  // Written through AppError's schema, in its order code, message, details, retryable, not through
  // to_json_value.
  std::optional<AppError> last_error;

  VpnStatus clone() const { return *this; }
  bool operator==(const VpnStatus&) const = default;
};

template <>
struct json::Schema<VpnStatus> {
  static constexpr std::string_view name = "VpnStatus";
  static constexpr auto fields = std::tuple{
      field("phase", &VpnStatus::phase),
      field("bridgeMessage", &VpnStatus::bridge_message),
      field("backend", &VpnStatus::backend),
      field("activeTunnel", &VpnStatus::active_tunnel),
      field("lastError", &VpnStatus::last_error),
  };
};

struct ApiConfig {
  std::string base_url;
  // Written as null when not set; base_url is always written.
  std::optional<std::string> wireguard_download_url;

  bool operator==(const ApiConfig&) const = default;
};

template <>
struct json::Schema<ApiConfig> {
  static constexpr std::string_view name = "ApiConfig";
  static constexpr auto fields = std::tuple{
      field("baseUrl", &ApiConfig::base_url),
      field("wireguardDownloadUrl", &ApiConfig::wireguard_download_url),
  };
};

struct BootstrapState {
  std::string product_name;
  std::string version;
  std::string runtime_label;
  std::string bridge_message;
  std::string platform;
  BackendHealth backend;
  // Nested and written through its own schema.
  AuthSnapshot auth;
  ApiConfig api;

  bool operator==(const BootstrapState&) const = default;
};

template <>
struct json::Schema<BootstrapState> {
  static constexpr std::string_view name = "BootstrapState";
  static constexpr auto fields = std::tuple{
      field("productName", &BootstrapState::product_name),
      field("version", &BootstrapState::version),
      field("runtimeLabel", &BootstrapState::runtime_label),
      field("bridgeMessage", &BootstrapState::bridge_message),
      field("platform", &BootstrapState::platform),
      field("backend", &BootstrapState::backend),
      field("auth", &BootstrapState::auth),
      field("api", &BootstrapState::api),
  };
};

struct ConnectionActionResult {
  std::string node_id;
  bool connect = false;
  // Written alongside the node id and the connect flag, which are copied back as given.
  std::string message;

  bool operator==(const ConnectionActionResult&) const = default;
};

template <>
struct json::Schema<ConnectionActionResult> {
  static constexpr std::string_view name = "ConnectionActionResult";
  static constexpr auto fields = std::tuple{
      field("nodeId", &ConnectionActionResult::node_id),
      field("connect", &ConnectionActionResult::connect),
      field("message", &ConnectionActionResult::message),
  };
};

}  // namespace qn
