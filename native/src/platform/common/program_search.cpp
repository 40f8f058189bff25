/*
 * Gathers the ordered folders to search for a program, splitting the PATH value by hand so that
 * empty and relative pieces can be dropped.
 */
#include "platform/common/program_search.hpp"

namespace qn::platform {

std::vector<std::filesystem::path> program_search_folders(
    const std::optional<std::filesystem::path>& executable_folder,
    const std::vector<std::filesystem::path>& system_folders,
    const std::optional<std::filesystem::path::string_type>& path_variable,
    std::filesystem::path::value_type separator) {
  std::vector<std::filesystem::path> folders;
  if (executable_folder && !executable_folder->empty()) folders.push_back(*executable_folder);
  for (const auto& folder : system_folders) {
    if (!folder.empty()) folders.push_back(folder);
  }
  if (path_variable) {
    const auto& value = *path_variable;
    std::size_t start = 0;
    // The <= takes the piece after a trailing separator, and an empty value counts as one empty
    // piece; "C:\a;;x" with ';' gives "C:\a", "" and "x", and only "C:\a" is kept.
    while (start <= value.size()) {
      std::size_t end = value.find(separator, start);
      if (end == std::filesystem::path::string_type::npos) end = value.size();
      std::filesystem::path entry(value.substr(start, end - start));
      if (entry.is_absolute()) folders.push_back(std::move(entry));
      start = end + 1;
    }
  }
  return folders;
}

}  // namespace qn::platform
