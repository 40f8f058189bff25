#pragma once

#include <string_view>

namespace qn {

// The built-in service base address. Its host name also decides whether the
// installer download may fall back to the official WireGuard address.
inline constexpr std::string_view DEFAULT_API_BASE = "https://api.quenlivpn.com";

// DEFAULT_API_BASE without its scheme.
inline constexpr std::string_view DEFAULT_API_HOST = DEFAULT_API_BASE.substr(8);

}  // namespace qn
