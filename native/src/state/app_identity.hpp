#pragma once

#include <string_view>

namespace qn {

// The application's identity, shared by the configuration and bootstrap_state.
inline constexpr std::string_view APP_IDENTIFIER = "riz.av.azured";
inline constexpr std::string_view PRODUCT_NAME = "QuenliVPN";
inline constexpr std::string_view APP_VERSION = "0.1.0";

// What bootstrap_state names as the shell the program runs in.
inline constexpr std::string_view RUNTIME_LABEL = "QuenliVPN desktop webview shell";

}  // namespace qn
