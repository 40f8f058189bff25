#pragma once

// A new folder of a case's own: cases run side by side, and builds beside this one share the
// Wine prefix and its temporary folder. The folder is made here, and a name already taken is
// drawn again, so that no two cases ever share one by chance.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace qn::platform {

inline std::filesystem::path own_folder(const std::filesystem::path& parent,
                                        const std::filesystem::path& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    EXPECT_TRUE(fill_random(random).has_value());
    std::string digits;
    for (const auto b : random) digits += "0123456789abcdef"[b & 0xF];
    std::filesystem::path name = prefix;
    name += digits;
    std::error_code error;
    if (std::filesystem::create_directory(parent / name, error)) return parent / name;
    if (error) break;  // not a name taken: the parent cannot hold it
  }
  ADD_FAILURE() << "no new folder of the case's own could be made";
  return {};
}

inline std::filesystem::path own_temp_folder(std::string_view prefix) {
  return own_folder(temp_folder(), std::filesystem::path(std::string(prefix)));
}

}  // namespace qn::platform
