/*
 * Builds Windows command lines whose arguments split back to what was given, and joins Windows
 * paths. quote_windows_argument counts each run of backslashes and writes it only when the next
 * character is known, because its meaning depends on whether a quote follows.
 */
#include "platform/pure/windows_command_line.hpp"

namespace qn::platform {

std::string quote_windows_argument(std::string_view argument) {
  // An empty argument is still enclosed, so it stays one argument ("") instead of vanishing.
  const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, then the quote is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote trailing backslashes are doubled; unquoted they stay literal.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string windows_command_line(std::string_view program,
                                 const std::vector<std::string>& arguments) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& argument : arguments) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

std::string join_windows_path(std::string_view base, std::string_view part) {
  std::string out(base);
  const bool ends_with_separator = !base.empty() && (base.back() == '\\' || base.back() == '/');
  // "C:" joined with "x" gives "C:x", a drive-relative path, with no separator added.
  const bool bare_drive =
      base.size() == 2 && base[1] == ':' &&
      ((base[0] >= 'A' && base[0] <= 'Z') || (base[0] >= 'a' && base[0] <= 'z'));
  if (!base.empty() && !ends_with_separator && !bare_drive) out += '\\';
  out += part;
  return out;
}

}  // namespace qn::platform
