#pragma once

// Which WebView2 runtime the Windows shell loads, decided from what the
// system shows (the variable, the registry values, which DLLs exist): pure, so
// that it is tested on every platform. The loader in webview2_host.cpp gathers
// the inputs and acts on the answer.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::win32 {

// "a.b.c.d", compared part by part as numbers.
struct RuntimeVersion {
  std::array<std::uint32_t, 4> parts{};
  auto operator<=>(const RuntimeVersion&) const = default;
  std::string text() const;
};
std::optional<RuntimeVersion> parse_runtime_version(std::u16string_view text);

// The first runtime of the generally released WebView2: every interface the
// host calls exists there.
inline constexpr RuntimeVersion MIN_RUNTIME_VERSION{{86, 0, 616, 0}};

// The runtime DLL's export that creates an environment.
inline constexpr const char* CREATE_ENVIRONMENT_EXPORT =
    "CreateWebViewEnvironmentWithOptionsInternal";

// The variable that names a fixed-version runtime's folder.
inline constexpr std::u16string_view FIXED_RUNTIME_VARIABLE = u"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
// The value, in each channel's key, that holds the installed runtime's version folder.
inline constexpr std::u16string_view INSTALLED_RUNTIME_VALUE = u"EBWebView";

// Where an installed runtime is registered (read with KEY_WOW64_32KEY).
enum class RegistryRoot { machine, user };
struct RuntimeRegistryKey {
  RegistryRoot root;
  std::u16string_view path;
};

// The documented search order: the stable channel, then beta, dev and canary,
// each machine-wide before per user.
inline constexpr std::array<RuntimeRegistryKey, 8> RUNTIME_REGISTRY_KEYS = [] {
  constexpr std::array<std::u16string_view, 4> channels = {
      u"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
      u"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
      u"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}",
      u"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}"};
  std::array<RuntimeRegistryKey, 8> keys{};
  for (std::size_t i = 0; i < channels.size(); ++i) {
    keys[2 * i] = {RegistryRoot::machine, channels[i]};
    keys[2 * i + 1] = {RegistryRoot::user, channels[i]};
  }
  return keys;
}();

// What the system shows: each absent or empty when not set.
struct RuntimeProbe {
  std::u16string fixed_folder;       // the variable's value
  std::u16string executable_folder;  // a relative fixed_folder is taken from here
  // The value of each of RUNTIME_REGISTRY_KEYS, in that order (missing ones at the end: not set).
  std::vector<std::u16string> installed;
};

struct RuntimeChoice {
  std::u16string folder;
  int runtime_type = 0;  // wv2::RUNTIME_INSTALLED or wv2::RUNTIME_FIXED
  std::u16string dll_path;
};

// Whether a DLL exists at a path (the loader asks the file system).
using DllExists = std::function<bool(const std::u16string& dll_path)>;

// The variable wins when set (the runtime the user named, even if it is too
// old or lacks its DLL: no silent fallback). Else the first installed runtime
// in the search order that is new enough and has its DLL (a value left behind
// by an uninstall names a folder without it). When none qualifies, a too old
// one is reported; else one without its DLL is returned, so that loading it
// names what is missing. The error is the start-up failure's text.
std::expected<RuntimeChoice, std::string> choose_runtime(const RuntimeProbe& probe,
                                                         const DllExists& dll_exists);

// The start-up failures of the later loading steps.
std::string runtime_dll_failure_text(const RuntimeChoice& choice, unsigned long error);
std::string runtime_export_failure_text(const RuntimeChoice& choice);
std::string environment_failure_text(long hresult);
std::string controller_failure_text(long hresult);

}  // namespace qn::win32
