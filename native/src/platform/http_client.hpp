#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn::platform {

// Far above any answer of the service (a few KiB): a larger body is refused
// rather than held in memory.
inline constexpr std::size_t MAX_ANSWER_BODY_BYTES = std::size_t{8} << 20;

// Far above any head of the service (a few hundred bytes): the status lines and
// headers of an answer (interim answers included) and the trailers after a
// chunked body, all counted together. A longer head is refused as not sent, and
// longer trailers make the body undecodable.
inline constexpr std::size_t MAX_ANSWER_HEAD_BYTES = std::size_t{64} << 10;

struct HttpSettings {
  // Limit for the answer's status line and headers (redirects included), from
  // the start of the request.
  std::chrono::milliseconds head_timeout{30000};
  // Separate limit for reading the final answer's body, from the end of its head.
  std::chrono::milliseconds body_timeout{30000};
  int max_redirects = 10;
  // PEM certificates to trust instead of the built-in public roots (tests).
  std::optional<std::string> trusted_roots_pem{};
  // A longer body (declared or received) is refused as undecodable; reading
  // stops as soon as the limit is passed.
  std::size_t max_body_bytes = MAX_ANSWER_BODY_BYTES;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// An answer below 400 (statuses from 400 to 599 are errors).
struct HttpResponse {
  int status = 0;
  std::string body;
};

struct HttpError {
  // One line: a kind text ("error sending request", "HTTP status client error
  // (404 Not Found)", ...) followed by " for url (ADDRESS)" where it concerns an address.
  std::string description;
};

// The description of an answer body that does not read as the expected record.
HttpError decode_error();

// One blocking HTTP client: Accept "*/*", proxies from the usual environment
// variables, server certificates checked against the built-in roots, redirects
// followed by the client itself (an Authorization header is dropped when the
// host, port or scheme changes; https never redirects to http). Not thread-safe:
// one caller at a time.
class HttpClient {
 public:
  static std::expected<HttpClient, HttpError> create(HttpSettings settings = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  std::expected<HttpResponse, HttpError> get(std::string_view url, const HttpHeaders& headers = {});
  // Adds Content-Type "application/json" unless the headers carry a Content-Type.
  std::expected<HttpResponse, HttpError> post_json(std::string_view url, std::string body,
                                                   const HttpHeaders& headers = {});

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace qn::platform
