/*
 * Unit tests for the shared platform helpers: lossy UTF-8 and UTF-16 conversion and Unicode
 * trimming, Windows argument quoting and path joining, PowerShell quoting for an elevated
 * Start-Process script, the bracketed argument list form, the test for access-denied errors, and
 * the order of program search folders. Each test compares exact output strings. The table-driven
 * tests stream the failing input into the failure message.
 */
#include <gtest/gtest.h>

#include "platform/common/powershell.hpp"
#include "platform/common/program_report.hpp"
#include "platform/common/program_search.hpp"
#include "platform/common/text.hpp"
#include "platform/common/windows_command_line.hpp"

namespace qn::platform {
namespace {

TEST(Text, Utf8LossyReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("plain 中文"), "plain 中文");
  // One invalid byte, 0xFF, becomes one U+FFFD, written as EF BF BD, and the bytes around it are
  // kept.
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // A truncated three-byte sequence is one replacement, the byte after it stays.
  EXPECT_EQ(utf8_lossy("\xE4\xB8"
                       "x"),
            "\xEF\xBF\xBD"
            "x");
  // Overlong forms and encoded surrogates are invalid.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A three-byte encoded surrogate yields one replacement per byte, three in all, while the
  // truncated E4 B8 above yields a single one.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // An embedded NUL is valid and kept; the explicit length is needed because a plain literal would
  // stop at the NUL.
  EXPECT_EQ(utf8_lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, Utf16ConversionsReplaceUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"C:\\Users\\张"), "C:\\Users\\张");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // The lone high surrogate 0xD800 is followed by 'b', not by a low surrogate, so it becomes one
  // U+FFFD and 'b' is kept.
  EXPECT_EQ(utf16_to_utf8_lossy(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_to_utf16_lossy("x\U0001F600\xFF"), u"x\U0001F600\uFFFD");
}

TEST(Text, TrimsUnicodeWhitespace) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n ok \n"), "ok");
  // Ideographic space, no-break space and em space count as whitespace at both ends; the space
  // between a and b stays.
  EXPECT_EQ(trim_unicode_whitespace("\u3000\u00A0a b\u2003"), "a b");
  EXPECT_EQ(trim_unicode_whitespace(" \t "), "");
  // A multibyte letter is not taken for whitespace, even though its UTF-8 bytes are all above
  // 0x7F.
  EXPECT_EQ(trim_unicode_whitespace("中"), "中");
}

TEST(WindowsCommandLine, QuotesArgumentsAsTheRuntimeSplitsThem) {
  // Backslashes are doubled only before a quote or before the closing quote. "C:\dir\" needs no
  // quotes and keeps its single trailing backslash, while "C:\my dir\" doubles it. In a\\"b, the
  // two backslashes before the quote become 2×2+1 = 5.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say\"hi\"", "say\\\"hi\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\\\"b", "a\\\\\\\\\\\"b"},
      {"a\\b c", "\"a\\b c\""},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
  }
}

TEST(WindowsCommandLine, ProgramIsAlwaysQuoted) {
  // The program is quoted even without blanks, and the arguments only when needed; with no
  // arguments the line is just the quoted program.
  EXPECT_EQ(windows_command_line("C:\\Program Files\\WireGuard\\wireguard.exe",
                                 {"/installtunnelservice", "C:\\Users\\a b\\t.conf"}),
            "\"C:\\Program Files\\WireGuard\\wireguard.exe\" /installtunnelservice "
            "\"C:\\Users\\a b\\t.conf\"");
  EXPECT_EQ(windows_command_line("wg.exe", {}), "\"wg.exe\"");
}

// A separator is added only when the base does not already end in a backslash or a slash. The
// drive-only "C:" gets none, and an empty base gives the name alone.
TEST(WindowsPath, JoinsWithOneBackslash) {
  EXPECT_EQ(join_windows_path("C:\\Program Files", "WireGuard"), "C:\\Program Files\\WireGuard");
  EXPECT_EQ(join_windows_path("C:\\Program Files\\", "WireGuard"), "C:\\Program Files\\WireGuard");
  EXPECT_EQ(join_windows_path("C:/x/", "y"), "C:/x/y");
  EXPECT_EQ(join_windows_path("C:", "y"), "C:y");
  EXPECT_EQ(join_windows_path("", "WireGuard"), "WireGuard");
}

TEST(PowerShell, LiteralsDoubleSingleQuotes) {
  EXPECT_EQ(escape_powershell_single_quotes("o'neil's"), "o''neil''s");
  EXPECT_EQ(quote_powershell_args({"/installtunnelservice", "C:\\Users\\o'neil\\t.conf"}),
            (std::vector<std::string>{"'/installtunnelservice'", "'C:\\Users\\o''neil\\t.conf'"}));
}

// Start-Process joins the ArgumentList into one command line, so an argument with a blank also
// needs double quotes inside its single quotes. FilePath gets only the doubled single quotes.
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

TEST(ArgumentListForm, EscapesLikeTheReport) {
  EXPECT_EQ(argument_list_form({}), "[]");
  EXPECT_EQ(argument_list_form({"/installtunnelservice", "C:\\Users\\o'neil\\t.conf"}),
            "[\"/installtunnelservice\", \"C:\\\\Users\\\\o'neil\\\\t.conf\"]");
  EXPECT_EQ(argument_list_form({"q\"t\tr\rn\n", std::string("z\0", 2)}),
            "[\"q\\\"t\\tr\\rn\\n\", \"z\\0\"]");
  EXPECT_EQ(argument_list_form({"\x1b\x7f\u200b中文"}), "[\"\\u{1b}\\u{7f}\\u{200b}中文\"]");
}

TEST(AccessDenied, RecognisesRefusals) {
  const auto error = [](std::string message, std::optional<std::string> details) {
    return AppError("wireguard_command_failed", message, std::move(details), false);
  };
  struct Case {
    AppError error;
    bool denied;
  };
  // The English phrase matches in any case, in the message or in the details. The Chinese phrase
  // alone in the message does not match, but codes 5 and 740 in the details do. Code 7400 does
  // not, so the code must match in full.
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

TEST(ProgramSearch, OrderIsExecutableFolderSystemFoldersThenAbsolutePathEntries) {
#ifdef _WIN32
  // The order is the executable's folder, the system folders, then the absolute PATH entries.
  // Empty entries, ".", the relative "bin" and, on Windows, the driveless "\rooted" are dropped.
  // With nothing given, the list is empty.
  const auto folders = program_search_folders(
      std::filesystem::path(L"C:\\app"), {L"C:\\Windows\\System32", L"C:\\Windows"},
      std::wstring(L"C:\\bin;;.;bin;\\rooted;D:\\tools;"), L';');
  EXPECT_EQ(folders,
            (std::vector<std::filesystem::path>{L"C:\\app", L"C:\\Windows\\System32",
                                                L"C:\\Windows", L"C:\\bin", L"D:\\tools"}));
  EXPECT_TRUE(program_search_folders(std::nullopt, {}, std::nullopt, L';').empty());
#else
  const auto folders = program_search_folders(std::filesystem::path("/opt/app"), {"/sys1", "/sys2"},
                                              std::string("/usr/bin::.:bin:/usr/local/bin:"), ':');
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/opt/app", "/sys1", "/sys2", "/usr/bin",
                                                         "/usr/local/bin"}));
  EXPECT_TRUE(program_search_folders(std::nullopt, {}, std::nullopt, ':').empty());
#endif
}

}  // namespace
}  // namespace qn::platform
