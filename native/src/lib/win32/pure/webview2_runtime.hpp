#pragma once

// Which WebView2 runtime the Windows shell loads, decided from what the
// system shows (the variable, the registry values): pure, so that it is tested
// on every platform. The loader in webview2_host.cpp gathers the inputs and
// acts on the answer.

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// What the system shows: each absent or empty when not set.
struct RuntimeProbe {
  std::u16string fixed_folder;    // the variable's value
  std::u16string machine_folder;  // HKLM's value: the installed runtime's version folder
  std::u16string user_folder;     // HKCU's value
};

struct RuntimeChoice {
  std::u16string folder;
  int runtime_type = 0;  // wv2::RUNTIME_INSTALLED or wv2::RUNTIME_FIXED
  std::u16string dll_path;
};

// The variable wins when set (the runtime the user named, even if it is too
// old: no silent fallback); else the first installed runtime, machine-wide then
// per user, that is new enough. The error is the start-up failure's text.
std::expected<RuntimeChoice, std::string> choose_runtime(const RuntimeProbe& probe);

// The start-up failures of the later loading steps.
std::string runtime_dll_failure_text(const RuntimeChoice& choice, unsigned long error);
std::string runtime_export_failure_text(const RuntimeChoice& choice);
std::string environment_failure_text(long hresult);
std::string controller_failure_text(long hresult);

}  // namespace qn::win32
