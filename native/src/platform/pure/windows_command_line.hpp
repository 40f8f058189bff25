#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn::platform {

// One argument as the Windows C runtime (CommandLineToArgvW) splits it back:
// enclosed in double quotes when it holds a blank or tab or is empty; a double
// quote is preceded by a backslash, and backslashes before a double quote
// (also before the closing one) are doubled.
std::string quote_windows_argument(std::string_view argument);

// The full command line: the program always in double quotes, then each
// argument after one blank, quoted as above.
std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments);

// Windows path joining: a "\" between base and part unless the base is empty,
// ends with "\" or "/", or is a bare drive ("C:").
std::string join_windows_path(std::string_view base, std::string_view part);

}  // namespace qn::platform
