/*
 * Builds the four WireGuard paths under the ProgramFiles and LOCALAPPDATA folders, given either
 * directly or from the environment. Nothing here checks that any path exists or creates a folder.
 */
#include "wireguard/paths.hpp"

#include "platform/env.hpp"
#include "platform/paths.hpp"

namespace qn {

WireGuardPaths wireguard_paths_from(const std::filesystem::path& program_files,
                                    const std::filesystem::path& local_app_data) {
  using platform::join_path;
  const auto program_folder = join_path(program_files, "WireGuard");
  const auto own_folder = join_path(local_app_data, "VOVED");
  return WireGuardPaths{
      .wireguard_exe = join_path(program_folder, "wireguard.exe"),
      .wg_exe = join_path(program_folder, "wg.exe"),
      .config_root = join_path(own_folder, "wireguard"),
      .installer_path = join_path(join_path(own_folder, "downloads"), "wireguard-installer.exe"),
  };
}

std::expected<WireGuardPaths, AppError> resolve_wireguard_paths() {
  const auto program_files = platform::env_var("ProgramFiles");
  // ProgramFiles is checked first, so when both variables are unset the error names ProgramFiles.
  if (!program_files) return std::unexpected(errors::program_files_missing());
  const auto local_app_data = platform::env_var("LOCALAPPDATA");
  if (!local_app_data) return std::unexpected(errors::local_app_data_missing_config());
  return wireguard_paths_from(std::filesystem::path(*program_files),
                              std::filesystem::path(*local_app_data));
}

}  // namespace qn
