/*
 * Runs WireGuard programs and turns their outcome into a string or an AppError. run starts a
 * process and decodes and trims both outputs. run_program maps a start failure to an error.
 * program_result maps a non-zero or missing exit code to an error carrying a report of the
 * arguments, code and outputs. run_elevated_wireguard_command retries a refused run through a
 * PowerShell Start-Process script with RunAs. It reads the elevated program's exit code back from
 * PowerShell's printed output through parse_elevated_exit_code.
 */
#include "wireguard/program_runner.hpp"

#include <cstdint>
#include <optional>

#include "platform/os_string.hpp"
#include "platform/process.hpp"
#include "platform/pure/text.hpp"
#include "wireguard/powershell.hpp"
#include "wireguard/program_report.hpp"

namespace qn {
namespace {

std::string decoded(const std::string& bytes) {
  return std::string(platform::trim_unicode_whitespace(platform::decode_child_output(bytes)));
}

std::expected<ProgramRun, platform::IoError> run(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments) {
  auto output = platform::run_process(program, arguments);
  if (!output) return std::unexpected(std::move(output.error()));
  return ProgramRun{output->exit_code, decoded(output->standard_output),
                    decoded(output->standard_error)};
}

// "Some(N)", or "None" for a program that ended without an exit code.
std::string exit_code_form(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string run_report(const std::vector<std::string>& arguments, std::string_view code_key,
                       const std::string& code_text, const ProgramRun& outcome) {
  // Example: arguments {"/x"} with exit code 1 give args=["/x"], exit_code=Some(1), then stdout=
  // and stderr=, one per line.
  return "args=" + argument_list_form(arguments) + "\n" + std::string(code_key) + "=" + code_text +
         "\nstdout=" + outcome.standard_output + "\nstderr=" + outcome.standard_error;
}

// "+12", "-7", "0": an optional sign and ASCII digits only, within 32 bits.
std::optional<int> parse_int32(std::string_view text) {
  std::size_t pos = 0;
  bool negative = false;
  // Only one sign is taken; "--1" fails in the digit loop.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  if (pos == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // The bound lets "-2147483648" through and stops long digit strings before the 64-bit value
    // can overflow.
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  // A positive 2147483648 passes the loop and is refused here, once the sign is applied.
  if (value > 2147483647LL) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

std::expected<ProgramRun, AppError> run_program(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  auto outcome = run(program, arguments);
  if (!outcome) {
    return std::unexpected(errors::program_start_failed(platform::display_path(program),
                                                        outcome.error().display_text()));
  }
  return std::move(*outcome);
}

std::expected<std::string, AppError> program_result(const std::filesystem::path& program,
                                                    const std::vector<std::string>& arguments,
                                                    const ProgramRun& run) {
  // A missing exit code is not 0, so it counts as a failure and is reported as None.
  if (run.exit_code == 0) {
    // When both outputs are empty, the result is an empty string.
    return run.standard_output.empty() ? run.standard_error : run.standard_output;
  }
  return std::unexpected(errors::program_exit_nonzero(
      platform::display_path(program),
      run_report(arguments, "exit_code", exit_code_form(run.exit_code), run)));
}

std::expected<std::string, AppError> run_wireguard_command(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto outcome = run_program(program, arguments);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return program_result(program, arguments, *outcome);
}

std::expected<std::string, AppError> run_elevated_wireguard_command(
    const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  auto direct = run_wireguard_command(program, arguments);
  // Only an access-denied error is retried; a success or any other error is returned unchanged.
  if (direct || !is_access_denied_error(direct.error())) return direct;

  // The refused run's output is dropped; only the elevated outcome is reported.
  const std::string display = platform::display_path(program);
  // The display form of the path goes into the script, escaped there as a PowerShell literal.
  const std::string script = elevated_start_process_script(display, arguments);
  auto powershell = run(std::filesystem::path("powershell.exe"),
                        {"-NoProfile", "-NonInteractive", "-Command", script});
  if (!powershell) {
    return std::unexpected(errors::elevation_start_failed(powershell.error().display_text()));
  }
  // PowerShell itself did not exit cleanly, so no elevated exit code is read.
  if (powershell->exit_code != 0) {
    return std::unexpected(errors::elevation_rejected(
        run_report(arguments, "exit_code", exit_code_form(powershell->exit_code), *powershell)));
  }
  // If no line parses as a number the code is -1, which counts as a failure.
  const int elevated_code = parse_elevated_exit_code(powershell->standard_output);
  // On success the result is PowerShell's trimmed output, which holds the printed exit code rather
  // than the program's own output.
  if (elevated_code == 0) return powershell->standard_output;
  return std::unexpected(errors::elevated_program_exit_nonzero(
      display,
      run_report(arguments, "elevated_exit_code", std::to_string(elevated_code), *powershell)));
}

int parse_elevated_exit_code(std::string_view powershell_output) {
  while (!powershell_output.empty()) {
    // Lines are split at "\n" only; a trailing "\r" is removed by the trim, e.g. "\r\n0\r\n" gives
    // a blank first line, skipped, then 0.
    const std::size_t end = powershell_output.find('\n');
    const std::string_view line = powershell_output.substr(0, end);
    powershell_output.remove_prefix(end == std::string_view::npos ? powershell_output.size()
                                                                  : end + 1);
    const std::string_view trimmed = platform::trim_unicode_whitespace(line);
    if (trimmed.empty()) continue;
    // Lines that are not whole numbers are skipped, so text printed before the exit code does not
    // end the search.
    if (auto code = parse_int32(trimmed)) return *code;
  }
  return -1;
}

}  // namespace qn
