/*
 * Picks the WebView2 runtime's folder and DLL path from a RuntimeProbe, and formats the start-up
 * failure texts of the later loading steps. A set fixed folder is the only candidate; otherwise
 * the installed folders are walked in probe order. Both routes build the answer with choice_for
 * and judge versions against MIN_RUNTIME_VERSION, while the caller's DllExists answers whether a
 * file is there.
 */
#include "lib/win32/pure/webview2_runtime.hpp"

#include "platform/pure/text.hpp"
#include "records/messages.hpp"

namespace qn::win32 {

namespace {

// Appended to the folder after its trailing separators are trimmed, so "C:\rt\" gives
// "C:\rt\EBWebView\x64\EmbeddedBrowserWebView.dll".
constexpr std::u16string_view DLL_BELOW_FOLDER = u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// These equal wv2::RUNTIME_INSTALLED and wv2::RUNTIME_FIXED, which is what
// RuntimeChoice::runtime_type is read as.
constexpr int RUNTIME_INSTALLED = 0;
constexpr int RUNTIME_FIXED = 1;

bool is_separator(char16_t c) {
  return c == u'\\' || c == u'/';
}

std::u16string_view without_trailing_separators(std::u16string_view folder) {
  while (!folder.empty() && is_separator(folder.back())) folder.remove_suffix(1);
  return folder;
}

std::u16string_view last_component(std::u16string_view folder) {
  folder = without_trailing_separators(folder);
  auto cut = folder.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? folder : folder.substr(cut + 1);
}

// As Windows reads a path: neither rooted ("\x", "\\server") nor on a drive ("C:").
bool is_relative(std::u16string_view path) {
  if (!path.empty() && is_separator(path.front())) return false;
  // A ':' at index 1 counts as a drive, so "C:rt" is not relative and is used as it stands.
  return !(path.size() >= 2 && path[1] == u':');
}

std::u16string fixed_folder_of(const RuntimeProbe& probe) {
  if (!is_relative(probe.fixed_folder) || probe.executable_folder.empty())
    return probe.fixed_folder;
  return std::u16string(without_trailing_separators(probe.executable_folder)) + u"\\" +
         probe.fixed_folder;
}

RuntimeChoice choice_for(std::u16string_view folder, int type) {
  std::u16string base(without_trailing_separators(folder));
  return RuntimeChoice{base, type, base + std::u16string(DLL_BELOW_FOLDER)};
}

std::string too_old_text(const RuntimeVersion& version) {
  return webview2_too_old_text(version.text(), MIN_RUNTIME_VERSION.text());
}

}  // namespace

std::string RuntimeVersion::text() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

// Accepts exactly four groups of 1 to 9 digits joined by dots and nothing more. "120.0.2210.91"
// gives {120, 0, 2210, 91}, while "1.2.3", "1..2.3.4" and "1.2.3.4.5" fail.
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
      // Nine digits at most keep the value below 10^9, so the cast to uint32 below cannot
      // truncate.
      if (++digits > 9) return std::nullopt;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    version.parts[part] = std::uint32_t(value);
  }
  if (at != text.size()) return std::nullopt;
  return version;
}

std::expected<RuntimeChoice, std::string> choose_runtime(const RuntimeProbe& probe,
                                                         const DllExists& dll_exists) {
  if (!probe.fixed_folder.empty()) {
    std::u16string folder = fixed_folder_of(probe);
    // A fixed runtime's folder need not be named by its version; when it is, it is checked.
    auto version = parse_runtime_version(last_component(folder));
    if (version && *version < MIN_RUNTIME_VERSION) return std::unexpected(too_old_text(*version));
    return choice_for(folder, RUNTIME_FIXED);
  }
  std::optional<RuntimeVersion> too_old;
  std::optional<RuntimeChoice> without_dll;
  // Empty values and folders not named by a version are skipped. Of the rest, the first whose DLL
  // exists is returned at once.
  for (const auto& folder : probe.installed) {
    if (folder.empty()) continue;
    auto version = parse_runtime_version(last_component(folder));
    if (!version) continue;
    if (*version < MIN_RUNTIME_VERSION) {
      // Only the first too-old runtime in search order is kept for the message.
      if (!too_old) too_old = version;
      continue;
    }
    RuntimeChoice choice = choice_for(folder, RUNTIME_INSTALLED);
    if (dll_exists(choice.dll_path)) return choice;
    if (!without_dll) without_dll = std::move(choice);
  }
  // A too-old runtime is reported ahead of one lacking its DLL. With an old stable folder and a
  // newer beta folder missing its DLL, the error names the old version.
  if (too_old) return std::unexpected(too_old_text(*too_old));
  if (without_dll) return std::move(*without_dll);
  return std::unexpected(std::string(WEBVIEW2_NOT_INSTALLED_TEXT));
}

std::string runtime_dll_failure_text(const RuntimeChoice& choice, unsigned long error) {
  // Both paths are converted to UTF-8 lossily for the message text.
  return webview2_dll_failed_text(platform::utf16_to_utf8_lossy(choice.folder),
                                  platform::utf16_to_utf8_lossy(choice.dll_path), error);
}

std::string runtime_export_failure_text(const RuntimeChoice& choice) {
  return webview2_export_missing_text(platform::utf16_to_utf8_lossy(choice.folder),
                                      CREATE_ENVIRONMENT_EXPORT);
}

std::string environment_failure_text(long hresult) {
  return webview2_environment_failed_text(platform::hresult_text(hresult));
}

std::string controller_failure_text(long hresult) {
  return webview2_controller_failed_text(platform::hresult_text(hresult));
}

}  // namespace qn::win32
