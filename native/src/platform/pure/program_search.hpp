#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qn::platform {

// How a PATH-style list is written: POSIX separates with ":" and takes every
// other character literally; Windows separates with ";", and a double quote
// starts or ends a quoted stretch (in which ";" does not separate) and is not
// part of the entry, as installers write "C:\Program Files\X" with its quotes.
enum class PathListStyle { posix, windows };

// The entries of the list in order, empty ones included.
template <class Char>
std::vector<std::basic_string<Char>> split_path_list(std::basic_string_view<Char> list,
                                                     PathListStyle style) {
  const Char separator = style == PathListStyle::windows ? Char(';') : Char(':');
  std::vector<std::basic_string<Char>> entries(1);
  bool quoted = false;
  for (const Char c : list) {
    if (style == PathListStyle::windows && c == Char('"')) {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      entries.emplace_back();
    } else {
      entries.back() += c;
    }
  }
  return entries;
}

// The folders searched for a bare program name, in order: the executable's
// folder, the system folders, then the entries of PATH that are absolute paths.
// Empty and relative PATH entries would mean the current folder, so they are
// skipped.
std::vector<std::filesystem::path> program_search_folders(
    const std::optional<std::filesystem::path>& executable_folder,
    const std::vector<std::filesystem::path>& system_folders,
    const std::optional<std::filesystem::path::string_type>& path_variable, PathListStyle style);

}  // namespace qn::platform
