#pragma once

// The one way to the service's HTTPS API: the base address, the installer
// download address learnt from the last catalogue, and the shared HTTP client.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "records/account.hpp"
#include "records/app_error.hpp"
#include "records/catalogue.hpp"
#include "records/json_value.hpp"

namespace qn {

inline constexpr std::string_view API_PATH_PUBLIC_BOOTSTRAP = "/api/public/bootstrap";
inline constexpr std::string_view API_PATH_LOGIN = "/api/auth/login";
inline constexpr std::string_view API_PATH_REGISTER = "/api/auth/register";
inline constexpr std::string_view API_PATH_SEND_CODE = "/api/auth/send-code";
inline constexpr std::string_view API_PATH_CLIENT_SESSION = "/api/client/session";

// QN_VPN_API_BASE, else ZUVEDUV_API_BASE (each only when set, valid UTF-8 and
// not only white space; the value is kept untrimmed), else DEFAULT_API_BASE.
std::string choose_api_base_url();

// Any HTTP client failure as "api_request_failed" (retryable, details the
// client's one-line description).
AppError map_api_error(const platform::HttpError& error);

class ApiClient {
 public:
  // The base address from the environment and an HTTP client with the shipped
  // settings (built a second time when the first attempt fails). The error is
  // the second failure; start-up treats it as fatal.
  static std::expected<ApiClient, platform::HttpError> create(platform::HttpSettings settings = {});
  // Same, with a given base address (used unchanged).
  static std::expected<ApiClient, platform::HttpError> create_with_base(
      std::string base_url, platform::HttpSettings settings = {});

  std::string base_url;
  std::optional<std::string> wireguard_download_url;
  platform::HttpClient http_client;

  // GET /api/public/bootstrap. On success the payload's installer address
  // replaces wireguard_download_url; a failure leaves it.
  std::expected<PublicBootstrapPayload, AppError> fetch_public_bootstrap();

  // POST of a sign-in or registration body (members go out in byte order of
  // their names) to API_PATH_LOGIN or API_PATH_REGISTER.
  std::expected<AuthResponse, AppError> post_auth(std::string_view path, json::Value body);

  // The request procedure shared by all service requests: base_url + path,
  // the answer read as R (json::read_text of the body text). A status from 400
  // to 599 or any other failure becomes map_api_error.
  template <class R>
  std::expected<R, AppError> get_record(std::string_view path) {
    return decode<R>(get_text(path));
  }
  template <class R>
  std::expected<R, AppError> post_record(std::string_view path, std::string body,
                                         const platform::HttpHeaders& headers = {}) {
    return decode<R>(post_text(path, std::move(body), headers));
  }

 private:
  ApiClient(std::string base, platform::HttpClient client)
      : base_url(std::move(base)), http_client(std::move(client)) {}

  std::expected<std::string, AppError> get_text(std::string_view path);
  std::expected<std::string, AppError> post_text(std::string_view path, std::string body,
                                                 const platform::HttpHeaders& headers);

  template <class R>
  static std::expected<R, AppError> decode(std::expected<std::string, AppError> body) {
    if (!body) return std::unexpected(std::move(body.error()));
    auto record = json::read_text<R>(*body);
    if (!record) return std::unexpected(map_api_error(platform::decode_error()));
    return std::move(*record);
  }
};

}  // namespace qn
