#pragma once

// The page's side of the WebView2 host, pure: its origin, which requests it
// serves, the messages the host posts to the bridge script, and what is left of
// the runtime's context menu.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::win32 {

// The page's origin: plain http under ".localhost", which the runtime treats as
// a secure context and never looks up; every request to it is answered from
// the embedded assets.
inline constexpr std::string_view APP_ORIGIN = "http://qnapp.localhost";
inline constexpr const wchar_t* APP_REQUEST_FILTER = L"http://qnapp.localhost/*";

// The asset key ("/app.js") that a request of the app's origin names, without
// its query or fragment; nothing for any other address.
std::optional<std::string> asset_key_for(std::string_view uri);

// To the bridge script: the answer of call `id` (`value_json` is the result or
// the rejection value), and an event with its payload.
std::string answer_message(std::uint64_t id, bool ok, std::string_view value_json);
std::string event_message(std::string_view name, std::string_view payload_json);

// One item of the runtime's context menu: its unlocalised name ("copy") and
// whether it is a separator.
struct MenuItem {
  std::string name;
  bool separator = false;
};

// Which items stay: in a text field the editing commands (undo, redo, cut,
// copy, paste, select all) with one separator between their groups; elsewhere
// none, so no browser command (reload, save, print, inspect) is offered.
std::vector<bool> kept_menu_items(const std::vector<MenuItem>& items, bool editable);

}  // namespace qn::win32
