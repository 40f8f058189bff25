/*
 * Checks the error records the app reports. Each constructor in errors builds an AppError with a
 * code, a message, optional details and a retryable mark. The tables compare every constructor's
 * code and message with exact text, so any change to that text fails here. Several constructors
 * share one code and differ only in their message. Where a constructor takes a program path or
 * platform name, that argument appears inside the message, while other arguments are kept as
 * details.
 */
#include "records/app_error.hpp"

#include <gtest/gtest.h>

namespace qn {
namespace {

// A constructor without arguments leaves details empty and retryable false.
TEST(AppError, NewHasNoDetailsAndIsNotRetryable) {
  const AppError error = errors::installer_path_missing();
  EXPECT_EQ(error.code, "installer_path_missing");
  EXPECT_EQ(error.message, "Installer cache path is not available.");
  EXPECT_FALSE(error.details.has_value());
  EXPECT_FALSE(error.retryable);
}

// io_error is the one shown whose argument becomes the message itself; details stay empty.
TEST(AppError, IoErrorCarriesThePlatformText) {
  const AppError error = errors::io_error("Permission denied (os error 13)");
  EXPECT_EQ(error.code, "io_error");
  EXPECT_EQ(error.message, "Permission denied (os error 13)");
  EXPECT_FALSE(error.details.has_value());
  EXPECT_FALSE(error.retryable);
}

// The retryable mark is set per constructor, independent of the details passed.
// tunnel_service_not_removed is the exception: its last argument decides the mark, so the same
// code can be retryable or not.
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
      {errors::installer_signature_invalid("d"), false},
      {errors::tunnel_service_start_failed("log"), false},
      // A service that may be left takes its cause's mark.
      {errors::tunnel_service_not_removed(TunnelRemoval::tunnel, "d", true), true},
      {errors::tunnel_service_not_removed(TunnelRemoval::failed_start, "d", false), false},
  };
  // The code is printed on failure to name the failing row, since several rows share a code.
  for (const Case& c : cases) EXPECT_EQ(c.error.retryable, c.retryable) << c.error.code;
}

// Rows sharing a code, such as the four wireguard_command_failed ones, differ only in message. The
// path argument is inserted as given, without quotes, e.g. "Failed to start C:\wg.exe.".
TEST(AppError, EveryCodeWithItsExactMessage) {
  struct Case {
    AppError error;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {errors::api_request_failed("d"), "api_request_failed",
       "The desktop app could not complete the API request."},
      {errors::state_poisoned(), "state_poisoned",
       "The desktop VPN controller state is no longer available."},
      {errors::runtime_join_failed("d"), "runtime_join_failed",
       "The background desktop VPN task did not finish cleanly."},
      {errors::auth_required(), "auth_required", "请先登录账号后再连接。"},
      {errors::session_missing(), "session_missing", "Desktop session token is missing."},
      {errors::session_serialize_failed("d"), "session_serialize_failed",
       "The desktop session could not be saved."},
      {errors::local_app_data_missing_config(), "local_app_data_missing",
       "LOCALAPPDATA is not available, so the app config directory cannot be resolved."},
      {errors::local_app_data_missing_session(), "local_app_data_missing",
       "LOCALAPPDATA is not available, so the desktop session store cannot be resolved."},
      {errors::program_files_missing(), "program_files_missing",
       "ProgramFiles is not available, so wireguard.exe cannot be discovered."},
      {errors::program_start_failed("C:\\wg.exe", "d"), "wireguard_command_failed",
       "Failed to start C:\\wg.exe."},
      {errors::program_exit_nonzero("C:\\wg.exe", "r"), "wireguard_command_failed",
       "WireGuard command C:\\wg.exe returned a non-zero exit status."},
      {errors::elevated_program_exit_nonzero("C:\\wg.exe", "r"), "wireguard_command_failed",
       "Elevated WireGuard command C:\\wg.exe returned a non-zero exit status."},
      {errors::elevation_start_failed("d"), "wireguard_elevation_failed",
       "Failed to request elevated WireGuard command execution."},
      {errors::elevation_rejected("r"), "wireguard_elevation_failed",
       "The elevated WireGuard command could not be started or was rejected."},
      {errors::wireguard_installer_missing(), "wireguard_installer_missing",
       "The WireGuard installer has not been downloaded yet."},
      {errors::installer_path_missing(), "installer_path_missing",
       "Installer cache path is not available."},
      {errors::download_url_missing(), "download_url_missing",
       "WireGuard download URL is not available."},
      {errors::wireguard_download_failed("d"), "wireguard_download_failed",
       "Failed to download the WireGuard installer."},
      {errors::wireguard_download_failed_both("d"), "wireguard_download_failed",
       "Failed to download the WireGuard installer from both product CDN and official source."},
      {errors::missing_tunnel_material(), "missing_tunnel_material",
       "vpn_connect needs tunnel material before a real WireGuard connection can be made."},
      {errors::tunnel_material_invalid("endpoint"), "tunnel_material_invalid",
       "The tunnel material from the service is not valid for WireGuard."},
      {errors::tunnel_service_start_failed(std::nullopt), "tunnel_service_start_failed",
       "The WireGuard tunnel service did not start, so the tunnel was removed again."},
      {errors::tunnel_service_not_removed(TunnelRemoval::tunnel, "d", true),
       "tunnel_service_not_removed",
       "The WireGuard tunnel service could not be removed; it may still be running. Try again, "
       "and approve the administrator prompt if one appears."},
      {errors::tunnel_service_not_removed(TunnelRemoval::failed_start, "d", true),
       "tunnel_service_not_removed",
       "The WireGuard tunnel failed to start and could not be removed; it may still be running. "
       "Try again, and approve the administrator prompt if one appears."},
      {errors::backend_not_supported_connect("linux"), "backend_not_supported",
       "Desktop WireGuard integration is not implemented for platform linux."},
      {errors::backend_not_supported_install("linux"), "backend_not_supported",
       "Desktop WireGuard installation is not implemented for platform linux."},
      {errors::installer_signature_invalid("d"), "installer_signature_invalid",
       "The downloaded WireGuard installer does not carry a valid signature."},
  };
  // Each field's failure prints the other field, so a wrong code still shows which message's row
  // it is.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code, c.code) << c.message;
    EXPECT_EQ(c.error.message, c.message) << c.code;
  }
  // Details are kept exactly as given, where the table has them.
  EXPECT_EQ(errors::api_request_failed("line\n\"q\"").details, "line\n\"q\"");
  // A constructor without a details argument leaves the optional empty, so it tests false.
  EXPECT_FALSE(errors::state_poisoned().details);
}

}  // namespace
}  // namespace qn
