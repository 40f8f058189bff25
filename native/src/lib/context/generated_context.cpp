/*
 * Builds the fixed application context from compile-time constants and embedded data. The asset
 * table wraps the generated page list, and the main window and the access list come from local
 * tables. The package version is parsed from the version constant. Every command of every granted
 * group becomes its own access entry for window "main", local only, and allows checks a call
 * against those entries.
 */
#include "lib/context/generated_context.hpp"

#include <charconv>
#include <utility>

namespace qn {

namespace embedded {
// The page's files, generated from the list in src/page_files.json.
std::vector<EmbeddedAsset> page_assets();
extern const std::span<const std::uint8_t> default_window_icon_rgba;
}  // namespace embedded

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  // Linear scan in table order; with duplicate keys the first entry wins.
  for (const auto& entry : entries)
    if (entry.key == key) return &entry;
  return nullptr;
}

AssetTable embedded_asset_table() {
  return AssetTable{embedded::page_assets()};
}

namespace {

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Leading zeros are refused, so "0" parses but "07" does not; from_chars also rejects a sign, a
  // value beyond 64 bits and trailing text.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The single window: fixed starting size with a lower bound, centered, without system decorations;
// url is a page key without its leading slash.
WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.title = std::string(PRODUCT_NAME);
  window.url = "index.html";
  window.width = 1520;
  window.height = 980;
  window.min_width = 1280;
  window.min_height = 820;
  window.center = true;
  window.decorations = false;
  return window;
}

struct Group {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// The default permission sets of the shell's built-in command groups, plus the
// window operations the configuration grants on top.
std::vector<Group> granted_commands() {
  return {
      {"app",
       {"name", "version", "identifier", "runtime_version", "bundle_type",
        "supports_multiple_windows", "register_listener", "remove_listener"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"menu",
       {"new",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "create_default",
        "set_as_app_menu",
        "set_as_window_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "set_accelerator",
        "set_as_windows_menu",
        "set_as_help_menu",
        "is_checked",
        "set_checked",
        "set_icon"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
        "is_absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
        "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
        "rect"}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated",
        "is_resizable", "is_maximizable", "is_minimizable", "is_closable", "is_visible",
        "is_enabled", "is_always_on_top", "title", "theme", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position", "is_skip_taskbar",
        "activity_state", "badge_count",
        // granted on top of the default set
        "close", "hide", "minimize", "show", "internal_toggle_maximize", "unminimize"}},
  };
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // The build suffix is cut first because it follows any pre-release part: "1.2.3-rc.1+b5" gives
  // build "b5", pre "rc.1" and core "1.2.3". An empty text after "+" or "-" is refused.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = std::string(text.substr(plus + 1));
    if (version.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre = std::string(text.substr(dash + 1));
    if (version.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto end = i < 2 ? text.find('.') : std::string_view::npos;
    if (i < 2 && end == std::string_view::npos) return std::nullopt;
    auto number = parse_number(text.substr(0, end));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    if (i < 2) text = text.substr(end + 1);
  }
  return version;
}

bool GeneratedContext::allows(std::string_view group, std::string_view command,
                              std::string_view window_label, bool local) const {
  // Matches only by exact equality of group, command and window label, so the pattern acts as no
  // wildcard; a local_only entry also needs a local caller.
  for (const auto& entry : access)
    if (entry.group == group && entry.command == command && entry.window_pattern == window_label &&
        (local || !entry.local_only))
      return true;
  return false;
}

GeneratedContext build_generated_context(AssetTable assets) {
  GeneratedContext context;
  auto& config = context.config;
  config.identifier = std::string(APP_IDENTIFIER);
  config.product_name = std::string(PRODUCT_NAME);
  config.version = std::string(APP_VERSION);
  config.windows.push_back(main_window());
  config.security.capabilities = {"default"};
  config.frontend_dist = "../src";
  config.bundle_icons = {"icons/icon.png", "icons/icon.svg"};

  context.assets = std::move(assets);

  context.package.name = std::string(PRODUCT_NAME);
  // value() throws std::bad_optional_access when the version constant is not valid semantic
  // versioning, so context construction fails.
  context.package.version = parse_semver(APP_VERSION).value();
  context.package.authors = "Marlo";
  context.package.description = "QN WireGuard desktop client";
  context.package.crate_name = "qn-vpn-app";

  for (const auto& group : granted_commands())
    for (auto command : group.commands)
      context.access.push_back({std::string(group.name), std::string(command), "main", true});

  const auto& icon = embedded::default_window_icon_rgba;
  // The embedded icon bytes are copied into the context as a 16 by 16 RGBA image.
  context.default_window_icon = {16, 16, std::vector<std::uint8_t>(icon.begin(), icon.end())};
  // The bridge script is copied into an owned string, so the context holds its own copy rather
  // than a view of the embedded bytes.
  context.bridge_scripts = {std::string(bridge_script())};
  return context;
}

}  // namespace qn
