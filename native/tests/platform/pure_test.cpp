#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pure/private_temp.hpp"
#include "platform/pure/program_search.hpp"
#include "platform/pure/text.hpp"
#include "platform/pure/windows_command_line.hpp"

namespace qn::platform {
namespace {

TEST(Text, Utf8LossyReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("plain 中文"), "plain 中文");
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
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Text, ValidUtf8IsToldFromOtherEncodings) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"STATE : 4 RUNNING\r\n", true},
      {"拒绝访问。", true},
      {"\xEF\xBF\xBD", true},  // U+FFFD written as such
      {"\xF4\x8F\xBF\xBF", true},
      {std::string_view("a\0b", 3), true},
      // "拒绝访问。" and "类型" as GBK, what a console program writes on a Chinese system.
      {"\xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xA1\xA3", false},
      {"\xC0\xE0\xD0\xCD", false},
      // "状态" as GBK happens to read as U+05F4 U+032C: a line of it alone passes for UTF-8.
      {"\xD7\xB4\xCC\xAC", true},
      {"Gr\x94\xE1"
       "e",
       false},                      // code page 437
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"ok \xE4\xB8", false},       // cut off at the end
      {"\x80", false},
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(is_valid_utf8(bytes), valid) << testing::PrintToString(std::string(bytes));
    if (valid) {
      EXPECT_EQ(utf8_lossy(bytes), bytes);
    }
  }
}

// A line cut off inside its last character is UTF-8 when a character of three or four bytes
// stands before the cut, as every Chinese character of UTF-8 does; GBK hardly ever forms one,
// even where its two-byte characters pass for UTF-8's.
TEST(Text, CutUtf8IsToldFromGbk) {
  const std::string utf8 = "系统找不到指定的文件";
  const std::string gbk =
      "\xCF\xB5\xCD\xB3\xD5\xD2\xB2\xBB\xB5\xBD\xD6\xB8\xB6\xA8\xB5\xC4\xCE\xC4\xBC\xFE";
  for (const std::string head : {"", "Error: "}) {
    for (std::size_t size = 1; size < utf8.size(); ++size) {
      const std::string cut = head + utf8.substr(0, size);
      // Inside the first character nothing says UTF-8 yet.
      EXPECT_EQ(is_cut_utf8(cut), size > 3 && size % 3 != 0) << cut;
      EXPECT_EQ(is_valid_utf8(cut), size % 3 == 0) << cut;
    }
    // GBK cut anywhere: "系" (CF B5) and "系统" read as UTF-8, and a cut after them ends in a
    // UTF-8 lead byte.
    for (std::size_t size = 1; size <= gbk.size(); ++size) {
      EXPECT_FALSE(is_cut_utf8(head + gbk.substr(0, size))) << size;
    }
  }
  const std::pair<std::string_view, bool> cases[] = {
      {"系统\xE5\xAE", true},
      {"系统\xE5", true},
      {"系\xF0\x9F\x98", true},    // a four-byte sequence cut after three
      {"\xEF\xBF\xBD\xE5", true},  // U+FFFD as written counts as a character
      {"系统", false},             // not cut: valid
      {"系统\xE5\xAE!", false},    // the cut not at the end
      {"系\xFF统\xE5", false},     // invalid before the end
      {"系统\xE0\x80", false},     // E0 80 opens no sequence
      {"系统\xC0", false},
      {"系统\xF5", false},
      {"系统\x80", false},
      // "状态" in GBK passes for two two-byte characters of UTF-8; followed by "唷" (E0 A1)
      // or by a lead byte it would pass for cut UTF-8.
      {"\xD7\xB4\xCC\xAC\xE0\xA1", false},
      {"\xD7\xB4\xCC\xAC\xCF", false},
      // So a UTF-8 line of two-byte characters only, cut, goes to the code page.
      {"Z\xC3\xBCrich M\xC3", false},
  };
  for (const auto& [bytes, cut] : cases) {
    EXPECT_EQ(is_cut_utf8(bytes), cut) << testing::PrintToString(std::string(bytes));
  }
}

// Only the lines that are neither UTF-8 nor cut UTF-8 go to the code page, without their line
// breaks; a cut character is one U+FFFD.
TEST(Text, DecodeLinesLeavesEveryValidLineAsItIs) {
  struct Case {
    std::string_view bytes;
    std::string_view text;  // each decoded line as "<N>", N counting from 1
    std::vector<std::string> decoded;
  };
  const Case cases[] = {
      {"", "", {}},
      {"SERVICE_NAME: x\r\n  STATE : 4  RUNNING\r\n\r\n",
       "SERVICE_NAME: x\r\n  STATE : 4  RUNNING\r\n\r\n",
       {}},
      // WireGuard's UTF-8 log with one line cut at its byte limit, inside "定", and one cut
      // inside "件", its last.
      {"2026-12-17 20:08:35.000001: [TUN] [tokyo-1] 拒绝访问。\n"
       "2026-12-17 20:08:35.000002: [TUN] [tokyo-1] 系统找不到指\xE5\xAE\n"
       "2026-12-17 20:08:35.000003: [TUN] [tokyo-1] 正在关闭\r\n"
       "[TUN] [tokyo-1] Unable to create network adapter: 系统找不到指定的文\xE4\xBB",
       "2026-12-17 20:08:35.000001: [TUN] [tokyo-1] 拒绝访问。\n"
       "2026-12-17 20:08:35.000002: [TUN] [tokyo-1] 系统找不到指\uFFFD\n"
       "2026-12-17 20:08:35.000003: [TUN] [tokyo-1] 正在关闭\r\n"
       "[TUN] [tokyo-1] Unable to create network adapter: 系统找不到指定的文\uFFFD",
       {}},
      // The same words in GBK, cut inside "统" and inside "找", stay GBK.
      {"\xCF\xB5\xCD\nok \xCF\xB5\xCD\xB3\xD5\n",
       "<1>\n<2>\n",
       {"\xCF\xB5\xCD", "ok \xCF\xB5\xCD\xB3\xD5"}},
      // sc.exe of a Chinese system: GBK labels.
      {"SERVICE_NAME: x\r\n  \xC0\xE0\xD0\xCD : 10\r\n",
       "SERVICE_NAME: x\r\n<1>\r\n",
       {"  \xC0\xE0\xD0\xCD : 10"}},
      {"ok\n\xC0\xE0", "ok\n<1>", {"\xC0\xE0"}},      // the last line without a break
      {"\xC0\r\xE0\n", "<1>\n", {"\xC0\r\xE0"}},      // a lone CR is no break
      {"\xC0\xE0\r", "<1>", {"\xC0\xE0\r"}},          // nor one at the very end
      {"\n\n\xC0\n\r\n", "\n\n<1>\n\r\n", {"\xC0"}},  // empty lines stay
      {"\xE4\xB8\n\xAD\n", "<1>\n<2>\n", {"\xE4\xB8", "\xAD"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> decoded;
    const std::string text = decode_lines(c.bytes, [&](std::string_view line) {
      decoded.emplace_back(line);
      return "<" + std::to_string(decoded.size()) + ">";
    });
    EXPECT_EQ(text, c.text) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(decoded, c.decoded) << testing::PrintToString(std::string(c.bytes));
  }
}

// Each length at both its ends.
TEST(Text, AppendsScalarValuesAsUtf8) {
  const struct {
    char32_t value;
    std::string_view bytes;
  } cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_utf8(out, c.value);
    EXPECT_EQ(out, "x" + std::string(c.bytes)) << static_cast<std::uint32_t>(c.value);
  }
}

TEST(Text, Utf16ConversionsReplaceUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8_lossy(u"C:\\Users\\张"), "C:\\Users\\张");
  EXPECT_EQ(utf16_to_utf8_lossy(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(utf16_to_utf8_lossy(lone),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_to_utf16_lossy("x\U0001F600\xFF"), u"x\U0001F600\uFFFD");
}

TEST(Text, TrimsUnicodeWhitespace) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r\n ok \n"), "ok");
  EXPECT_EQ(trim_unicode_whitespace("\u3000\u00A0a b\u2003"), "a b");
  EXPECT_EQ(trim_unicode_whitespace(" \t "), "");
  EXPECT_EQ(trim_unicode_whitespace("中"), "中");
}

TEST(Text, HexDigitsOfBytesAndHresults) {
  std::string narrow = "x";
  std::wstring wide = L"x";
  for (const std::uint8_t byte : {0x00, 0x0f, 0xa5, 0xff}) {
    platform::append_hex_byte(narrow, byte);
    platform::append_hex_byte(wide, byte);
  }
  EXPECT_EQ(narrow, "x000fa5ff");
  EXPECT_EQ(wide, L"x000fa5ff");
  EXPECT_EQ(platform::hresult_text(0), "0x00000000");
  EXPECT_EQ(platform::hresult_text(static_cast<long>(0x8001010EL)), "0x8001010E");
  EXPECT_EQ(platform::hresult_text(-2147467259L), "0x80004005");  // E_FAIL as a negative long
}

TEST(WindowsCommandLine, QuotesArgumentsAsTheRuntimeSplitsThem) {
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
  EXPECT_EQ(windows_command_line("C:\\Program Files\\WireGuard\\wireguard.exe",
                                 {"/installtunnelservice", "C:\\Users\\a b\\t.conf"}),
            "\"C:\\Program Files\\WireGuard\\wireguard.exe\" /installtunnelservice "
            "\"C:\\Users\\a b\\t.conf\"");
  EXPECT_EQ(windows_command_line("wg.exe", {}), "\"wg.exe\"");
}

TEST(WindowsPath, JoinsWithOneBackslash) {
  EXPECT_EQ(join_windows_path("C:\\Program Files", "WireGuard"), "C:\\Program Files\\WireGuard");
  EXPECT_EQ(join_windows_path("C:\\Program Files\\", "WireGuard"), "C:\\Program Files\\WireGuard");
  EXPECT_EQ(join_windows_path("C:/x/", "y"), "C:/x/y");
  EXPECT_EQ(join_windows_path("C:", "y"), "C:y");
  EXPECT_EQ(join_windows_path("", "WireGuard"), "WireGuard");
}

TEST(ProgramSearch, OrderIsExecutableFolderSystemFoldersThenAbsolutePathEntries) {
#ifdef _WIN32
  const auto folders = program_search_folders(
      std::filesystem::path(L"C:\\app"), {L"C:\\Windows\\System32", L"C:\\Windows"},
      std::wstring(L"C:\\bin;;.;bin;\\rooted;D:\\tools;\"C:\\Program Files\\X\";\"\""),
      PathListStyle::windows);
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{L"C:\\app", L"C:\\Windows\\System32",
                                                         L"C:\\Windows", L"C:\\bin", L"D:\\tools",
                                                         L"C:\\Program Files\\X"}));
  EXPECT_TRUE(
      program_search_folders(std::nullopt, {}, std::nullopt, PathListStyle::windows).empty());
#else
  const auto folders =
      program_search_folders(std::filesystem::path("/opt/app"), {"/sys1", "/sys2"},
                             std::string("/usr/bin::.:bin:/usr/local/bin:"), PathListStyle::posix);
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/opt/app", "/sys1", "/sys2", "/usr/bin",
                                                         "/usr/local/bin"}));
  EXPECT_TRUE(program_search_folders(std::nullopt, {}, std::nullopt, PathListStyle::posix).empty());
#endif
}

TEST(ProgramSearch, PathListsSplitAsTheirSystemWritesThem) {
  using Entries = std::vector<std::string>;
  struct Case {
    std::string list;
    PathListStyle style;
    Entries entries;
  };
  const Case cases[] = {
      {"", PathListStyle::windows, {""}},
      {"C:\\a;;D:\\b;", PathListStyle::windows, {"C:\\a", "", "D:\\b", ""}},
      // Quotes as installers write them are not part of the folder.
      {"\"C:\\Program Files\\WireGuard\";C:\\bin",
       PathListStyle::windows,
       {"C:\\Program Files\\WireGuard", "C:\\bin"}},
      {"C:\\\"Program Files\"\\x", PathListStyle::windows, {"C:\\Program Files\\x"}},
      // Inside quotes ";" belongs to the folder; an unclosed quote runs to the end.
      {"\"C:\\a;b\";C:\\c", PathListStyle::windows, {"C:\\a;b", "C:\\c"}},
      {"\"C:\\a;C:\\b", PathListStyle::windows, {"C:\\a;C:\\b"}},
      {"\"\";C:\\x", PathListStyle::windows, {"", "C:\\x"}},
      // POSIX takes quotes and ";" literally.
      {"/usr/bin:\"/opt/x\":/a;b", PathListStyle::posix, {"/usr/bin", "\"/opt/x\"", "/a;b"}},
      {":", PathListStyle::posix, {"", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split_path_list(std::string_view(c.list), c.style), c.entries) << c.list;
  }
  EXPECT_EQ(
      split_path_list(std::wstring_view(L"\"C:\\\u7A0B\u5E8F\";D:\\"), PathListStyle::windows),
      (std::vector<std::wstring>{L"C:\\\u7A0B\u5E8F", L"D:\\"}));
}

TEST(PrivateTemp, NamesAreRecognisedExactly) {
  const std::array<std::uint8_t, 8> random = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const auto name = private_temp_name("session.json", random);
  EXPECT_EQ(name, std::filesystem::path(".session.json.tmp-0123456789abcdef"));
  EXPECT_EQ(private_temp_target(name), std::filesystem::path("session.json"));

  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {".qn-1.conf.tmp-ffffffffffffffff", "qn-1.conf"},
      {"..hidden.tmp-0000000000000000", ".hidden"},
      {"session.json.tmp-0123456789abcdef", std::nullopt},    // no leading dot
      {".session.json.tmp-0123456789ABCDEF", std::nullopt},   // upper case
      {".session.json.tmp-0123456789abcde", std::nullopt},    // 15 digits
      {".session.json.tmp-0123456789abcdef0", std::nullopt},  // 17 digits
      {".session.json.tmp-0123456789abcdeg", std::nullopt},
      {".session.json.tmp0123456789abcdef0", std::nullopt},
      {".session.json.tmp-", std::nullopt},
      {"..tmp-0123456789abcdef", std::nullopt},  // for no file
      {".session.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, target] : cases) {
    const auto found = private_temp_target(std::filesystem::path(text));
    EXPECT_EQ(found, target ? std::optional<std::filesystem::path>(*target) : std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qn::platform
