#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os_error.hpp"

namespace qn::platform {

struct ProcessOutput {
  // The code the program exited with (Windows: the 32-bit value read as signed);
  // nothing when it ended without one (POSIX: killed by a signal).
  std::optional<int> exit_code;
  std::string standard_output;  // raw bytes, untrimmed: see decode_child_output
  std::string standard_error;
};

// Whether a child ended with the Windows exit code `code`. A POSIX parent sees
// only the low 8 bits of it (the children there are the simulator's stand-ins).
inline bool exit_code_is(const std::optional<int>& observed, int code) {
#ifdef _WIN32
  return observed == code;
#else
  return observed == (code & 0xFF);
#endif
}

// Runs a program directly (no shell) with the arguments, standard input the
// null device, both outputs captured to their end, and waits without a time-out.
// Windows: the program gets no console window.
// A program given by bare name (no folder part) is looked up with find_program.
// A failure to start is the IoError ("program not found" for a missing bare name).
std::expected<ProcessOutput, IoError> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments);

// A child's standard output or error as text, line by line: a line that is valid
// UTF-8 stays as it is (WireGuard's own programs write UTF-8), and so does one cut
// off inside its last character, that character one U+FFFD (WireGuard's log cuts a
// long line at its byte limit; see platform::is_cut_utf8). Any other line is taken
// as written in the child console's code page (Windows: the OEM code page, 936 on
// a Simplified Chinese system, in which powershell.exe and installers write). POSIX programs write
// the locale's charset, which is UTF-8 where this runs: there each invalid sequence becomes U+FFFD.
// Untrimmed, line breaks kept.
std::string decode_child_output(std::string_view bytes);

// The output of a console program that writes only in its console's code page
// (sc.exe), decoded from that code page as a whole: a line of GBK may be valid
// UTF-8 by chance ("状态" is D7 B4 CC AC), so no line is taken for UTF-8.
// POSIX: as decode_child_output. Untrimmed, line breaks kept.
std::string decode_console_output(std::string_view bytes);

// Looks a bare program name up in the folder of the running executable, then the
// system folders (Windows: system folder, then Windows folder), then the absolute
// folders of PATH; never the current folder. Windows adds ".exe" to a name
// without extension. Fails with IoError "program not found".
std::expected<std::filesystem::path, IoError> find_program(std::string_view name);

}  // namespace qn::platform
