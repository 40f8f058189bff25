/*
 * Finds the POSIX locations the program uses: the per-user data folder from the environment, the
 * temporary folder, and the running executable through /proc.
 */
#include "platform/paths.hpp"

#include <unistd.h>

#include <system_error>

#include "platform/env.hpp"

namespace qn::platform {

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view part) {
  std::string joined = base.native();
  // A base already ending in '/' gets no second one, and an empty base stays empty, so ("", "x")
  // gives "x" and ("/a/", "x") gives "/a/x".
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += part;
  return std::filesystem::path(std::move(joined));
}

std::optional<std::filesystem::path> local_app_data_folder() {
  // A relative XDG_DATA_HOME is ignored like an unset one, and an empty value is not absolute
  // either.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  auto home = env_var("HOME");
  if (!home || home->empty()) return std::nullopt;
  return join_path(join_path(*home, ".local"), "share");
}

std::filesystem::path temp_folder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  // When the standard library reports an error for the temporary folder, /tmp is used instead of
  // failing.
  return error ? std::filesystem::path("/tmp") : folder;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace qn::platform
