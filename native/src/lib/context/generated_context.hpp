#pragma once

// The application context handed to the shell at start-up: identity, the one
// window, security, the embedded page, the default icon, the package
// information, the access list of the shell's built-in commands and the bridge
// script. Built once from constants; read-only afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_identity.hpp"

namespace qn {

// One embedded page file: its key ("/index.html") and its Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> compressed;
};

struct AssetTable {
  std::vector<EmbeddedAsset> entries;
  // Exact, case-sensitive lookup of a key; null when absent.
  const EmbeddedAsset* find(std::string_view key) const;
};

// The page files built into this executable (the list in src/page_files.json).
AssetTable embedded_asset_table();

struct RgbaIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows from the top, 4 bytes a pixel, not premultiplied
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // page key below the asset root, without the leading "/"
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  bool center = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop = true;
  bool use_https_scheme = false;
  bool zoom_hotkeys = false;
  bool incognito = false;
  bool browser_extensions = false;
  bool javascript_disabled = false;
  bool autofill = true;
  bool create = true;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: the page may load from other origins
  std::optional<std::string> dev_csp;
  bool global_bridge = true;
  bool freeze_prototype = false;
  bool isolation = false;
  std::vector<std::string> capabilities;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// One allowed built-in command: "<group>|<name>", for windows matching the
// label pattern, for the page of the local origin only.
struct AccessEntry {
  std::string group;
  std::string command;
  std::string window_pattern;
  bool local_only = true;
};

struct GeneratedContext {
  AppConfig config;
  AssetTable assets;
  RgbaIcon default_window_icon;
  PackageInfo package;
  std::vector<AccessEntry> access;
  std::vector<std::string> bridge_scripts;

  // Whether the page of `window_label` may call the built-in command
  // "<group>|<command>"; `local` tells that the caller is the app's own origin.
  bool allows(std::string_view group, std::string_view command, std::string_view window_label,
              bool local) const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; nullopt when it is not one.
std::optional<SemVer> parse_semver(std::string_view text);

// The shell's bridge script, injected at document start in the top frame.
std::string_view bridge_script();

GeneratedContext build_generated_context(AssetTable assets);

}  // namespace qn
