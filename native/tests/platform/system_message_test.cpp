/*
 * Checks how an operating-system error becomes text. system_message_text takes an error number and
 * the UTF-16 text FormatMessageW gave for it, and returns that text as UTF-8 with trailing white
 * space removed; if the text is not valid UTF-16, it returns a fallback line naming the number
 * instead. system_message_missing builds the line for when no text came back, from the error
 * number and the error FormatMessageW itself reported.
 */
#include "platform/pure/system_message.hpp"

#include <gtest/gtest.h>

namespace qn::platform {
namespace {

// Only the end is trimmed: leading spaces and an inner CR LF stay. U+3000 counts as white space,
// so a message of nothing but white space comes out empty.
TEST(SystemMessage, TrailingWhiteSpaceIsRemoved) {
  struct Case {
    std::u16string_view message;
    std::string_view text;
  };
  const Case cases[] = {
      {u"Access is denied.\r\n", "Access is denied."},
      {u"拒绝访问。\r\n", "拒绝访问。"},
      {u"  Two\r\nlines. \t\u3000\r\n", "  Two\r\nlines."},
      {u"\U0001F512 locked", "\U0001F512 locked"},
      {u"\r\n", ""},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(system_message_text(5, c.message), c.text) << c.text;
}

// Every unpaired surrogate gives the fallback line for the whole message instead of replacing that
// one unit. This covers a high unit before a plain one, a high unit before a closing CR LF, a low
// unit first, and a low unit before a high one.
TEST(SystemMessage, InvalidUtf16) {
  const char16_t lone_high[] = {u'a', 0xD83D, u'b'};
  const char16_t trailing_high[] = {u'a', 0xD83D, u'\r', u'\n'};
  const char16_t lone_low[] = {0xDD12, u'a'};
  const char16_t reversed[] = {0xDD12, 0xD83D};
  for (std::u16string_view message :
       {std::u16string_view(lone_high, 3), std::u16string_view(trailing_high, 4),
        std::u16string_view(lone_low, 2), std::u16string_view(reversed, 2)}) {
    EXPECT_EQ(system_message_text(87, message),
              "OS Error 87 (FormatMessageW() returned invalid UTF-16)");
  }
}

// The number is printed signed, so an HRESULT given as a negative value keeps its minus sign.
TEST(SystemMessage, NoMessage) {
  EXPECT_EQ(system_message_missing(123456, 317),
            "OS Error 123456 (FormatMessageW() returned error 317)");
  EXPECT_EQ(system_message_missing(-2147024891, 15100),
            "OS Error -2147024891 (FormatMessageW() returned error 15100)");
}

}  // namespace
}  // namespace qn::platform
