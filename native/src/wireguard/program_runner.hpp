#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_error.hpp"

namespace qn {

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
