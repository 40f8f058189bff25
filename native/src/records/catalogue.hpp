#pragma once

// The service's public catalogue (GET /api/public/bootstrap). Read from the
// answer's text, written compactly for the page.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qn {

struct ProductDomains {
  std::string name;
  std::string main_domain;
  std::string www_domain;
  std::string support_domain;
  std::string share_domain;

  void serialize(std::string& out) const;
  bool operator==(const ProductDomains&) const = default;
};

struct PlanSummary {
  std::string id;
  std::string name;
  std::int64_t price_cents = 0;
  std::int64_t duration_days = 0;
  std::int64_t device_limit = 0;
  std::string description;
  bool highlight = false;

  void serialize(std::string& out) const;
  static std::vector<PlanSummary> clone_all(const std::vector<PlanSummary>& plans) { return plans; }
  // Result of desktop_get_plans: a compact array of plan objects.
  static std::string list_to_ipc_json(const std::vector<PlanSummary>& plans);
  bool operator==(const PlanSummary&) const = default;
};

struct NodeSummary {
  std::string id;
  std::string display_name;
  std::string region;
  std::string endpoint;
  std::string status;

  void serialize(std::string& out) const;
  bool operator==(const NodeSummary&) const = default;
};

struct DesktopBootstrap {
  std::string wireguard_download_url;

  void serialize(std::string& out) const;
  bool operator==(const DesktopBootstrap&) const = default;
};

struct PublicBootstrapPayload {
  ProductDomains product;
  std::vector<PlanSummary> plans;
  std::vector<NodeSummary> nodes;
  DesktopBootstrap desktop;

  // Reads the whole answer body; the error is the reader's text with position.
  static std::expected<PublicBootstrapPayload, std::string> deserialize(std::string_view json_text);
  void serialize(std::string& out) const;
  // Writing cannot fail, so the result is the text itself.
  std::string to_ipc_json() const;
  PublicBootstrapPayload clone() const { return *this; }
  bool operator==(const PublicBootstrapPayload&) const = default;
};

}  // namespace qn
