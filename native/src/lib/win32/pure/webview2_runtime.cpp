#include "lib/win32/pure/webview2_runtime.hpp"

#include <cstdio>

#include "platform/pure/text.hpp"

namespace qn::win32 {

namespace {

constexpr std::u16string_view DLL_BELOW_FOLDER = u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr int RUNTIME_INSTALLED = 0;
constexpr int RUNTIME_FIXED = 1;

std::u16string_view without_trailing_separators(std::u16string_view folder) {
  while (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/'))
    folder.remove_suffix(1);
  return folder;
}

std::u16string_view last_component(std::u16string_view folder) {
  folder = without_trailing_separators(folder);
  auto cut = folder.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? folder : folder.substr(cut + 1);
}

RuntimeChoice choice_for(std::u16string_view folder, int type) {
  std::u16string base(without_trailing_separators(folder));
  return RuntimeChoice{base, type, base + std::u16string(DLL_BELOW_FOLDER)};
}

std::string too_old_text(const RuntimeVersion& version) {
  return "the WebView2 runtime " + version.text() + " is too old: version " +
         MIN_RUNTIME_VERSION.text() + " or later is needed";
}

std::string hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value) & 0xFFFFFFFFul);
  return text;
}

}  // namespace

std::string RuntimeVersion::text() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::optional<RuntimeVersion> parse_runtime_version(std::u16string_view text) {
  RuntimeVersion version;
  std::size_t at = 0;
  for (std::size_t part = 0; part < version.parts.size(); ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != u'.') return std::nullopt;
      ++at;
    }
    std::size_t digits = 0;
    std::uint64_t value = 0;
    while (at < text.size() && text[at] >= u'0' && text[at] <= u'9') {
      value = value * 10 + std::uint64_t(text[at] - u'0');
      if (++digits > 9) return std::nullopt;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    version.parts[part] = std::uint32_t(value);
  }
  if (at != text.size()) return std::nullopt;
  return version;
}

std::expected<RuntimeChoice, std::string> choose_runtime(const RuntimeProbe& probe) {
  if (!probe.fixed_folder.empty()) {
    // A fixed runtime's folder need not be named by its version; when it is, it is checked.
    auto version = parse_runtime_version(last_component(probe.fixed_folder));
    if (version && *version < MIN_RUNTIME_VERSION) return std::unexpected(too_old_text(*version));
    return choice_for(probe.fixed_folder, RUNTIME_FIXED);
  }
  std::optional<RuntimeVersion> too_old;
  for (const auto* folder : {&probe.machine_folder, &probe.user_folder}) {
    if (folder->empty()) continue;
    auto version = parse_runtime_version(last_component(*folder));
    if (!version) continue;
    if (*version < MIN_RUNTIME_VERSION) {
      if (!too_old) too_old = version;
      continue;
    }
    return choice_for(*folder, RUNTIME_INSTALLED);
  }
  if (too_old) return std::unexpected(too_old_text(*too_old));
  return std::unexpected(std::string(
      "the WebView2 runtime is not installed: install the Microsoft Edge WebView2 Runtime "
      "and start the program again"));
}

std::string runtime_dll_failure_text(const RuntimeChoice& choice, unsigned long error) {
  return "the WebView2 runtime in " + platform::utf16_to_utf8_lossy(choice.folder) +
         " cannot be loaded: " + platform::utf16_to_utf8_lossy(choice.dll_path) + " (error " +
         std::to_string(error) + ")";
}

std::string runtime_export_failure_text(const RuntimeChoice& choice) {
  return "the WebView2 runtime in " + platform::utf16_to_utf8_lossy(choice.folder) +
         " cannot be used: its DLL lacks CreateWebViewEnvironmentWithOptionsInternal";
}

std::string environment_failure_text(long hresult) {
  return "the WebView2 runtime could not create its environment (HRESULT " + hex(hresult) + ")";
}

std::string controller_failure_text(long hresult) {
  return "the WebView2 runtime could not create the window's webview (HRESULT " + hex(hresult) +
         ")";
}

}  // namespace qn::win32
