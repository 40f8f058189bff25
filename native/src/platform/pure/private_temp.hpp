#pragma once

// How the private atomic write names its temporary files, so that what an
// interrupted write left behind can be recognised as ours, and nothing else.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace qn::platform {

// "." + the file's name + ".tmp-" + the bytes as 16 lower-case hexadecimal digits.
std::filesystem::path private_temp_name(const std::filesystem::path& file_name,
                                        std::span<const std::uint8_t, 8> random);

// The file name a temporary of that form was made for, or nothing when `name`
// is not exactly of that form.
std::optional<std::filesystem::path> private_temp_target(const std::filesystem::path& name);

}  // namespace qn::platform
