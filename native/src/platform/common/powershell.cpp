/*
 * Builds PowerShell text from arbitrary strings by wrapping each in a single-quoted literal, and
 * uses this to make a script that starts a program elevated and prints its exit code.
 */
#include "platform/common/powershell.hpp"

#include "platform/common/windows_command_line.hpp"

namespace qn::platform {

// Doubles each single quote, so "it's" becomes "it''s" and the text can sit between single quotes
// as a literal.
std::string escape_powershell_single_quotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out;
}

std::vector<std::string> quote_powershell_args(const std::vector<std::string>& items) {
  std::vector<std::string> literals;
  literals.reserve(items.size());
  for (const auto& item : items)
    literals.push_back("'" + escape_powershell_single_quotes(item) + "'");
  return literals;
}

std::string elevated_start_process_script(std::string_view program_display,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> quoted;
  quoted.reserve(arguments.size());
  // Arguments are first quoted for the Windows command line, because Start-Process joins its
  // ArgumentList into one command line, then each becomes a PowerShell literal.
  for (const auto& argument : arguments) quoted.push_back(quote_windows_argument(argument));
  std::string joined;
  for (const auto& literal : quote_powershell_args(quoted)) {
    if (!joined.empty()) joined += ", ";
    joined += literal;
  }
  // -Wait and -PassThru keep the process object so its exit code is written after it ends; no
  // arguments give an empty @().
  return "$p = Start-Process -FilePath '" + escape_powershell_single_quotes(program_display) +
         "' -ArgumentList @(" + joined +
         ") -Verb RunAs -Wait -PassThru -WindowStyle Hidden; Write-Output $p.ExitCode";
}

}  // namespace qn::platform
