/*
 * Puts the program search folders in order, dropping empty entries and every PATH entry that is
 * not an absolute path.
 */
#include "platform/pure/program_search.hpp"

namespace qn::platform {

std::vector<std::filesystem::path> program_search_folders(
    const std::optional<std::filesystem::path>& executable_folder,
    const std::vector<std::filesystem::path>& system_folders,
    const std::optional<std::filesystem::path::string_type>& path_variable, PathListStyle style) {
  std::vector<std::filesystem::path> folders;
  if (executable_folder && !executable_folder->empty()) folders.push_back(*executable_folder);
  for (const auto& folder : system_folders) {
    if (!folder.empty()) folders.push_back(folder);
  }
  // An unset PATH adds nothing; with the posix style, "/usr/bin::bin" splits into "/usr/bin", ""
  // and "bin", and only /usr/bin is added.
  if (path_variable) {
    using Char = std::filesystem::path::value_type;
    for (auto& text : split_path_list(std::basic_string_view<Char>(*path_variable), style)) {
      std::filesystem::path entry(std::move(text));
      if (entry.is_absolute()) folders.push_back(std::move(entry));
    }
  }
  return folders;
}

}  // namespace qn::platform
