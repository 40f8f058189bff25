#include "platform/os_error.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "records/app_error.hpp"
#include "support/oem_code_page.hpp"

namespace qn {
namespace {

// WindowsOsError.ChineseSystem names the code page of the system it needs.
class WindowsOsError : public test::RequiredOemCodePage {};

// The text comes in the language of the system: English (Windows' and Wine's
// wording differ) and Chinese are checked, any other only for its form.
TEST_F(WindowsOsError, AccessDeniedInTheSystemLanguage) {
  const std::string text = platform::os_error_text(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), ' ') << text;

  switch (PRIMARYLANGID(GetUserDefaultUILanguage())) {
    case LANG_ENGLISH:
      EXPECT_TRUE(text == "Access is denied." || text == "Access denied.") << text;
      break;
    case LANG_CHINESE:
      EXPECT_NE(text.find("拒绝"), std::string::npos) << text;
      break;
    default:
      break;
  }

  const AppError error =
      errors::io_error(platform::IoError::from_os(ERROR_ACCESS_DENIED).display_text());
  EXPECT_EQ(error.code, "io_error");
  EXPECT_EQ(error.message, text + " (os error 5)");
  EXPECT_FALSE(error.details.has_value());
  EXPECT_FALSE(error.retryable);
}

TEST_F(WindowsOsError, NumbersWithoutMessage) {
  // 317: the message table has no entry for the number.
  EXPECT_EQ(platform::os_error_text(0x1234567),
            "OS Error 19088743 (FormatMessageW() returned error 317)");
  EXPECT_EQ(platform::IoError::from_os(0x7FFFFFFF).display_text(),
            "OS Error 2147483647 (FormatMessageW() returned error 317) (os error 2147483647)");
}

TEST_F(WindowsOsError, HresultOfAWin32ErrorUsesItsText) {
  // HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), as a signed number.
  EXPECT_EQ(platform::os_error_text(static_cast<int>(0x80070005)),
            platform::os_error_text(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace qn
