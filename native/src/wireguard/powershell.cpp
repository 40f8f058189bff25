#include "wireguard/powershell.hpp"

#include "platform/pure/windows_command_line.hpp"

namespace qn {
namespace {

// U+2018 to U+201B at the start of the UTF-8 text.
bool is_typographic_single_quote(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  return text.size() >= 3 && byte(0) == 0xE2 && byte(1) == 0x80 && byte(2) >= 0x98 &&
         byte(2) <= 0x9B;
}

}  // namespace

std::string escape_powershell_single_quotes(std::string_view text) {
  // PowerShell also ends a single-quoted string at the typographic quotes
  // U+2018 to U+201B (UTF-8 E2 80 98..9B), as in a profile folder "D’Angelo";
  // each is escaped by doubling, like "'".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {
      out += "''";
    } else if (is_typographic_single_quote(text.substr(i))) {
      const std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
    } else {
      out += c;
    }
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
  for (const auto& argument : arguments)
    quoted.push_back(platform::quote_windows_argument(argument));
  std::string joined;
  for (const auto& literal : quote_powershell_args(quoted)) {
    if (!joined.empty()) joined += ", ";
    joined += literal;
  }
  return "$p = Start-Process -FilePath '" + escape_powershell_single_quotes(program_display) +
         "' -ArgumentList @(" + joined +
         ") -Verb RunAs -Wait -PassThru -WindowStyle Hidden; Write-Output $p.ExitCode";
}

}  // namespace qn
