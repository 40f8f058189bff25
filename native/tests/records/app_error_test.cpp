#include "records/app_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qn {
namespace {

TEST(AppError, NewHasNoDetailsAndIsNotRetryable) {
  const AppError error = errors::installer_path_missing();
  EXPECT_EQ(error.code, "installer_path_missing");
  EXPECT_EQ(error.message, "Installer cache path is not available.");
  EXPECT_FALSE(error.details.has_value());
  EXPECT_FALSE(error.retryable);
}

TEST(AppError, IoErrorCarriesOsNumber) {
  const AppError error = AppError::from_io_error(IoError::from_os(EACCES));
  EXPECT_EQ(error.code, "io_error");
  EXPECT_TRUE(error.message.ends_with(" (os error " + std::to_string(EACCES) + ")"));
  EXPECT_FALSE(error.details.has_value());
  EXPECT_FALSE(error.retryable);
  EXPECT_EQ(AppError::from_io_error(IoError::custom("program not found")).message,
            "program not found");
}

TEST(AppError, RetryableExactlyWhereTheTableSaysSo) {
  struct Case {
    AppError error;
    bool retryable;
  };
  const Case cases[] = {
      {errors::api_request_failed("x"), true},
      {errors::program_exit_nonzero("p", "r"), true},
      {errors::elevated_program_exit_nonzero("p", "r"), true},
      {errors::elevation_rejected("r"), true},
      {errors::wireguard_download_failed("d"), true},
      {errors::wireguard_download_failed_both("d"), true},
      {errors::program_start_failed("p", "d"), false},
      {errors::elevation_start_failed("d"), false},
      {errors::runtime_join_failed("d"), false},
      {errors::session_serialize_failed("d"), false},
      {errors::auth_required(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.retryable, c.retryable) << c.error.code;
}

TEST(AppError, MessagesEmbedTheirValues) {
  EXPECT_EQ(errors::program_start_failed(R"(C:\wg.exe)", "d").message,
            R"(Failed to start C:\wg.exe.)");
  EXPECT_EQ(errors::backend_not_supported_connect("linux").message,
            "Desktop WireGuard integration is not implemented for platform linux.");
  EXPECT_EQ(errors::auth_required().message, "请先登录账号后再连接。");
}

}  // namespace
}  // namespace qn
