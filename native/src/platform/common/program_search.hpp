#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qn::platform {

// The folders searched for a bare program name, in order: the executable's
// folder, the system folders, then the entries of PATH (split at the separator)
// that are absolute paths. Empty and relative PATH entries would mean the
// current folder, so they are skipped.
std::vector<std::filesystem::path> program_search_folders(
    const std::optional<std::filesystem::path>& executable_folder,
    const std::vector<std::filesystem::path>& system_folders,
    const std::optional<std::filesystem::path::string_type>& path_variable,
    std::filesystem::path::value_type separator);

}  // namespace qn::platform
