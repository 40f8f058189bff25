#pragma once

#include <filesystem>

namespace qn::platform {

// A fresh temporary beside `file`, named as private_temp_name names it, from
// the system's random source.
std::filesystem::path new_private_temp_path(const std::filesystem::path& file);

}  // namespace qn::platform
