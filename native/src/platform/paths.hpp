#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace qn::platform {

// Joins a fixed relative name to a base: one separator is put between them
// unless the base is empty or already ends with one (Windows: or is a bare drive "C:").
std::filesystem::path join_path(const std::filesystem::path& base, std::string_view part);

// The current user's Local AppData folder (Windows: the known folder; Linux:
// $XDG_DATA_HOME when set and absolute, else $HOME/.local/share), or nothing.
std::optional<std::filesystem::path> local_app_data_folder();

// The current user's temporary folder.
std::filesystem::path temp_folder();

// The running executable's full path, or nothing when the system cannot tell.
std::optional<std::filesystem::path> executable_path();

}  // namespace qn::platform
