#include "lib/win32/pure/webview2_page.hpp"

#include "lib/context/page_assets.hpp"
#include "platform/pure/text.hpp"
#include "records/json_value.hpp"

namespace qn::win32 {

std::optional<std::string> asset_key_for(std::string_view uri) {
  if (!in_origin(uri, APP_ORIGIN)) return std::nullopt;
  auto rest = uri.substr(APP_ORIGIN.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("/");
  return std::string(rest);
}

bool opens_in_browser(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return false;
  auto scheme = platform::ascii_lower(uri.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

std::string answer_message(std::uint64_t id, bool ok, std::string_view value_json) {
  std::string out =
      "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":";
  out += value_json;
  out += '}';
  return out;
}

std::string event_message(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::write_string(name, out);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

}  // namespace qn::win32
