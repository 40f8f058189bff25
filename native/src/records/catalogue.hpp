/*
 * Records of the service's public catalogue: product domains, plans, nodes and the desktop
 * download URL, all gathered in PublicBootstrapPayload. No member is optional. A key missing
 * anywhere, even inside one plan or node, therefore fails the whole read. Unknown keys are
 * skipped. The reader fills a temporary and assigns it only on success, so a failed read leaves
 * the target unchanged. Writing emits every member in declaration order under its camelCase key.
 */
#pragma once

// The service's public catalogue (GET /api/public/bootstrap). Read from the
// answer's text, written compactly for the page.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_schema.hpp"

namespace qn {

struct ProductDomains {
  std::string name;
  std::string main_domain;
  std::string www_domain;
  std::string support_domain;
  std::string share_domain;

  bool operator==(const ProductDomains&) const = default;
};

template <>
struct json::Schema<ProductDomains> {
  static constexpr std::string_view name = "ProductDomains";
  static constexpr auto fields = std::tuple{
      field("name", &ProductDomains::name),
      field("mainDomain", &ProductDomains::main_domain),
      field("wwwDomain", &ProductDomains::www_domain),
      field("supportDomain", &ProductDomains::support_domain),
      field("shareDomain", &ProductDomains::share_domain),
  };
};

struct PlanSummary {
  std::string id;
  std::string name;
  // An int64 price in cents. A fractional JSON number such as 9.99 is refused as an invalid type,
  // not rounded.
  std::int64_t price_cents = 0;
  std::int64_t duration_days = 0;
  std::int64_t device_limit = 0;
  std::string description;
  // Must be a JSON boolean; a missing key fails even though the default is false.
  bool highlight = false;

  // Returns a copy of the whole list.
  static std::vector<PlanSummary> clone_all(const std::vector<PlanSummary>& plans) { return plans; }
  bool operator==(const PlanSummary&) const = default;
};

template <>
struct json::Schema<PlanSummary> {
  static constexpr std::string_view name = "PlanSummary";
  static constexpr auto fields = std::tuple{
      field("id", &PlanSummary::id),
      field("name", &PlanSummary::name),
      field("priceCents", &PlanSummary::price_cents),
      field("durationDays", &PlanSummary::duration_days),
      field("deviceLimit", &PlanSummary::device_limit),
      field("description", &PlanSummary::description),
      field("highlight", &PlanSummary::highlight),
  };
};

struct NodeSummary {
  std::string id;
  std::string display_name;
  std::string region;
  std::string endpoint;
  std::string status;

  bool operator==(const NodeSummary&) const = default;
};

template <>
struct json::Schema<NodeSummary> {
  static constexpr std::string_view name = "NodeSummary";
  static constexpr auto fields = std::tuple{
      field("id", &NodeSummary::id),         field("displayName", &NodeSummary::display_name),
      field("region", &NodeSummary::region), field("endpoint", &NodeSummary::endpoint),
      field("status", &NodeSummary::status),
  };
};

struct DesktopBootstrap {
  // The one member is required, so a "desktop" object without "wireguardDownloadUrl" fails the
  // read.
  std::string wireguard_download_url;

  bool operator==(const DesktopBootstrap&) const = default;
};

template <>
struct json::Schema<DesktopBootstrap> {
  static constexpr std::string_view name = "DesktopBootstrap";
  static constexpr auto fields =
      std::tuple{field("wireguardDownloadUrl", &DesktopBootstrap::wireguard_download_url)};
};

struct PublicBootstrapPayload {
  ProductDomains product;
  // Must be a JSON array. One bad element fails the whole read, and no partial list is kept.
  std::vector<PlanSummary> plans;
  std::vector<NodeSummary> nodes;
  DesktopBootstrap desktop;

  // A full copy, including both vectors.
  PublicBootstrapPayload clone() const { return *this; }
  bool operator==(const PublicBootstrapPayload&) const = default;
};

template <>
struct json::Schema<PublicBootstrapPayload> {
  static constexpr std::string_view name = "PublicBootstrapPayload";
  static constexpr auto fields = std::tuple{
      field("product", &PublicBootstrapPayload::product),
      field("plans", &PublicBootstrapPayload::plans),
      field("nodes", &PublicBootstrapPayload::nodes),
      field("desktop", &PublicBootstrapPayload::desktop),
  };
};

}  // namespace qn
