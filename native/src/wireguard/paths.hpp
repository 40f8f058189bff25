#pragma once

#include <expected>
#include <filesystem>

#include "records/app_error.hpp"

namespace qn {

// Where WireGuard for Windows' programs are expected and where the backend keeps
// its own files. Native path form; resolved afresh by every backend operation.
struct WireGuardPaths {
  std::filesystem::path wireguard_exe;   // <ProgramFiles>\WireGuard\wireguard.exe
  std::filesystem::path wg_exe;          // <ProgramFiles>\WireGuard\wg.exe
  std::filesystem::path config_root;     // <LOCALAPPDATA>\VOVED\wireguard
  std::filesystem::path installer_path;  // <LOCALAPPDATA>\VOVED\downloads\wireguard-installer.exe

  bool operator==(const WireGuardPaths&) const = default;
};

// The four paths under the two base folders, joined by the platform's rules.
WireGuardPaths wireguard_paths_from(const std::filesystem::path& program_files,
                                    const std::filesystem::path& local_app_data);

// Reads ProgramFiles (first) and LOCALAPPDATA from the process environment, taken
// exactly as set (an empty value counts as set). Touches no file.
std::expected<WireGuardPaths, AppError> resolve_wireguard_paths();

}  // namespace qn
