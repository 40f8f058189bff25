// The PowerShell literals of the elevated retry, for texts that PowerShell reads
// differently from a plain reading of the script.

#include <gtest/gtest.h>

#include "wireguard/powershell.hpp"

namespace qn {
namespace {

TEST(PowerShellLiteral, EveryQuoteThatEndsALiteralIsDoubled) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"C:\\Users\\o'neil\\t.conf", "C:\\Users\\o''neil\\t.conf"},
      // PowerShell ends a single-quoted string at ‘ ’ ‚ ‛ too.
      {"C:\\Users\\D’Angelo\\t.conf", "C:\\Users\\D’’Angelo\\t.conf"},
      {"‘‚‛", "‘‘‚‚‛‛"},
      // Neighbours of those characters and the double quotes stay.
      {"“x” – ′", "“x” – ′"},
      {"中文", "中文"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_powershell_single_quotes(c.text), c.escaped);
}

TEST(PowerShellLiteral, ScriptOfAProfileWithATypographicApostrophe) {
  EXPECT_EQ(elevated_start_process_script(
                "C:\\Program Files\\WireGuard\\wireguard.exe",
                {"/installtunnelservice", "C:\\Users\\D’Angelo\\AppData\\Local\\t.conf"}),
            "$p = Start-Process -FilePath 'C:\\Program Files\\WireGuard\\wireguard.exe' "
            "-ArgumentList @('/installtunnelservice', "
            "'C:\\Users\\D’’Angelo\\AppData\\Local\\t.conf') -Verb RunAs -Wait -PassThru "
            "-WindowStyle Hidden; Write-Output $p.ExitCode");
}

}  // namespace
}  // namespace qn
