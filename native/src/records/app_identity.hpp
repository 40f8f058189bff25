#pragma once

// The application's identity, shared by the configuration, the shells and
// bootstrap_state.

#include <string_view>

#ifndef QN_APP_VERSION
#error "QN_APP_VERSION (the build's project version) is not defined"
#endif

namespace qn {

inline constexpr std::string_view APP_IDENTIFIER = "riz.av.azured";
inline constexpr std::string_view PRODUCT_NAME = "QuenliVPN";
inline constexpr std::string_view APP_VERSION = QN_APP_VERSION;

// What bootstrap_state names as the shell the program runs in.
inline constexpr std::string_view RUNTIME_LABEL = "QuenliVPN desktop webview shell";

}  // namespace qn
