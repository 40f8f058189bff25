#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn {

// Every "'" doubled; so is each typographic single quote (‘ ’ ‚ ‛), which
// PowerShell also takes as the end of a single-quoted string.
std::string escape_powershell_single_quotes(std::string_view text);

// One single-quoted PowerShell literal per item, in order.
std::vector<std::string> quote_powershell_args(const std::vector<std::string>& items);

// The script that runs the program elevated through the RunAs verb and prints
// its exit code. Start-Process joins -ArgumentList items with blanks without
// quoting them, so each argument is first quoted by the Windows command-line
// rule, then made a PowerShell literal.
std::string elevated_start_process_script(std::string_view program_display,
                                          const std::vector<std::string>& arguments);

}  // namespace qn
