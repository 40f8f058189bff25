// How the WireGuard runner writes a failed program's arguments, recognises a
// refusal for lack of rights, and builds the elevated retry's script.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "wireguard/powershell.hpp"
#include "wireguard/program_report.hpp"

namespace qn {
namespace {

// Each single quote is doubled, which is how PowerShell reads a quote inside a single-quoted
// literal. quote_powershell_args also wraps every argument in single quotes, so o'neil becomes
// 'o''neil'.
TEST(PowerShell, LiteralsDoubleSingleQuotes) {
  EXPECT_EQ(escape_powershell_single_quotes("o'neil's"), "o''neil''s");
  EXPECT_EQ(quote_powershell_args({"/installtunnelservice", "C:\\Users\\o'neil\\t.conf"}),
            (std::vector<std::string>{"'/installtunnelservice'", "'C:\\Users\\o''neil\\t.conf'"}));
}

// The script starts the program with RunAs, waits for it, hides its window and prints $p.ExitCode,
// so the caller reads the elevated program's exit code from the script's output. The second case
// shows that an argument holding a blank is also wrapped in double quotes inside its single
// quotes.
TEST(PowerShell, ElevatedScriptQuotesEachArgumentForTheCommandLine) {
  EXPECT_EQ(elevated_start_process_script("C:\\Program Files\\WireGuard\\wireguard.exe",
                                          {"/installtunnelservice", "C:\\Users\\o'neil\\t.conf"}),
            "$p = Start-Process -FilePath 'C:\\Program Files\\WireGuard\\wireguard.exe' "
            "-ArgumentList @('/installtunnelservice', 'C:\\Users\\o''neil\\t.conf') -Verb RunAs "
            "-Wait -PassThru -WindowStyle Hidden; Write-Output $p.ExitCode");
  // A blank in a path would otherwise split it into two arguments.
  EXPECT_EQ(elevated_start_process_script("C:\\it's\\wireguard.exe",
                                          {"/installtunnelservice", "C:\\Users\\Jo Ann\\t.conf"}),
            "$p = Start-Process -FilePath 'C:\\it''s\\wireguard.exe' -ArgumentList "
            "@('/installtunnelservice', '\"C:\\Users\\Jo Ann\\t.conf\"') -Verb RunAs -Wait "
            "-PassThru -WindowStyle Hidden; Write-Output $p.ExitCode");
}

// An empty list gives "[]", and items are double-quoted and joined with ", ". A backslash, double
// quote, tab, CR, LF and NUL each get a short backslash escape.
TEST(ArgumentListForm, EscapesLikeTheReport) {
  EXPECT_EQ(argument_list_form({}), "[]");
  EXPECT_EQ(argument_list_form({"/installtunnelservice", "C:\\Users\\o'neil\\t.conf"}),
            "[\"/installtunnelservice\", \"C:\\\\Users\\\\o'neil\\\\t.conf\"]");
  EXPECT_EQ(argument_list_form({"q\"t\tr\rn\n", std::string("z\0", 2)}),
            "[\"q\\\"t\\tr\\rn\\n\", \"z\\0\"]");
  EXPECT_EQ(argument_list_form({"\x1b\x7f\u200b中文"}), "[\"\\u{1b}\\u{7f}\\u{200b}中文\"]");
}

// Matching "ACCESS IS DENIED" shows the English phrase is found in any letter case. Localised text
// alone, as in the Chinese message, is not enough; an "(os error 5)" or "(os error 740)" in the
// details is. Codes 2, 50 and 7400 are refused, so the number must match whole.
TEST(AccessDenied, RecognisesRefusals) {
  const auto error = [](std::string message, std::optional<std::string> details) {
    return AppError("wireguard_command_failed", message, std::move(details), false);
  };
  struct Case {
    AppError error;
    bool denied;
  };
  const Case cases[] = {
      {error("ACCESS IS DENIED somewhere", std::nullopt), true},
      {error("x", "stderr=Access is denied."), true},
      {error("拒绝访问", std::nullopt), false},
      {error("x", "拒绝访问。 (os error 5)"), true},
      {error("x", "Some text (os error 5)"), true},
      {error("x", "Elevation needed (os error 740)"), true},
      {error("x", "No such file (os error 2)"), false},
      {error("x", "Bad (os error 50)"), false},
      {error("x", "Bad (os error 7400)"), false},
      {error("x", std::nullopt), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_access_denied_error(c.error), c.denied)
        << c.error.message << " / " << c.error.details.value_or("<none>");
  }
}

}  // namespace
}  // namespace qn
