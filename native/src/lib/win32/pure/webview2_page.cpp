/*
 * Builds the strings the WebView2 host exchanges with the page, and decides which context-menu
 * entries survive, without any Windows call. Answers and events become one-line JSON objects into
 * which already-encoded JSON is spliced.
 */
#include "lib/win32/pure/webview2_page.hpp"

#include <algorithm>
#include <array>

#include "lib/context/page_assets.hpp"
#include "records/json_value.hpp"

namespace qn::win32 {

std::optional<std::string> asset_key_for(std::string_view uri) {
  if (!in_origin(uri, APP_ORIGIN)) return std::nullopt;
  auto rest = uri.substr(APP_ORIGIN.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("/");
  return std::string(rest);
}

std::string answer_message(std::uint64_t id, bool ok, std::string_view value_json) {
  // For id 7, ok true and value_json "null" the result is {"id":7,"ok":true,"value":null}. The
  // value goes in unchecked, so it must already be valid JSON.
  std::string out =
      "{\"id\":" + std::to_string(id) + ",\"ok\":" + (ok ? "true" : "false") + ",\"value\":";
  out += value_json;
  out += '}';
  return out;
}

std::string event_message(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  // The name goes through json::write_string, while the payload is appended as given.
  json::write_string(name, out);
  out += ",\"payload\":";
  out += payload_json;
  out += '}';
  return out;
}

std::vector<bool> kept_menu_items(const std::vector<MenuItem>& items, bool editable) {
  static constexpr std::array<std::string_view, 6> EDITING = {"undo", "redo",  "cut",
                                                              "copy", "paste", "selectAll"};
  std::vector<bool> keep(items.size(), false);
  if (!editable) return keep;
  // A separator stays only between two kept commands, and once there.
  constexpr std::size_t NONE = std::size_t(-1);
  std::size_t separator = NONE;
  bool command_before = false;
  // For [reload, sep, cut, copy, sep, sep, paste, sep]: the first separator precedes any command
  // and is dropped, index 4 is remembered, index 5 is ignored, paste keeps 4, and the last
  // separator stays pending and unkept, so 2, 3, 4 and 6 are kept. A non-editing item between
  // groups does not clear a pending separator.
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].separator) {
      if (command_before && separator == NONE) separator = i;
      continue;
    }
    if (std::find(EDITING.begin(), EDITING.end(), items[i].name) == EDITING.end()) continue;
    keep[i] = true;
    if (separator != NONE) keep[separator] = true;
    separator = NONE;
    command_before = true;
  }
  return keep;
}

}  // namespace qn::win32
