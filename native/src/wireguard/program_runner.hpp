#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_error.hpp"

namespace qn {

// A program that ran to its end: its exit code (nothing when it ended without
// one) and both outputs, decoded (platform::decode_child_output) and trimmed.
struct ProgramRun {
  std::optional<int> exit_code;
  std::string standard_output;
  std::string standard_error;
};

// Runs the program directly and waits for it; fails only when it cannot be
// started ("wireguard_command_failed", "Failed to start {}.").
std::expected<ProgramRun, AppError> run_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

// The outcome of a finished run as run_wireguard_command gives it.
std::expected<std::string, AppError> program_result(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    const ProgramRun& run);

// Runs the program directly and waits for it. Both outputs are decoded
// (platform::decode_child_output) and trimmed. Exit code 0 gives the standard
// output, or the standard error when the output is empty.
// Failure to start or a non-zero exit is a "wireguard_command_failed" AppError.
std::expected<std::string, AppError> run_wireguard_command(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

// Runs the program directly; when that is refused for lack of rights, runs it once
// more through PowerShell's RunAs verb (a UAC prompt) and reports its exit code.
std::expected<std::string, AppError> run_elevated_wireguard_command(
    const std::filesystem::path& program, const std::vector<std::string>& arguments);

// The elevated program's exit code as PowerShell printed it: the first line that
// is a whole signed 32-bit decimal number, else -1.
int parse_elevated_exit_code(std::string_view powershell_output);

}  // namespace qn
