#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/pure/text.hpp"

namespace qn::platform {

extern const unsigned char kTrustedRootsPem[];
extern const std::size_t kTrustedRootsPemSize;

namespace {

using Clock = std::chrono::steady_clock;

std::string_view standard_reason(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

HttpError error_for_url(HttpErrorKind kind, std::string_view text, std::string_view url) {
  return HttpError{kind, std::string(text) + " for url (" + std::string(url) + ")"};
}

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A parsed absolute address: its normalised text and the parts that decide
// whether credentials may follow a redirect.
struct Address {
  std::string text;
  std::string scheme;
  std::string host;
  std::string port;
};

struct UrlHandle {
  CURLU* handle = curl_url();
  UrlHandle() = default;
  UrlHandle(const UrlHandle&) = delete;
  UrlHandle& operator=(const UrlHandle&) = delete;
  ~UrlHandle() { curl_url_cleanup(handle); }

  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* value = nullptr;
    if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return {};
    std::string text(value);
    curl_free(value);
    return text;
  }
};

std::optional<Address> read_address(const UrlHandle& url) {
  Address address{url.part(CURLUPART_URL), url.part(CURLUPART_SCHEME), url.part(CURLUPART_HOST),
                  url.part(CURLUPART_PORT, CURLU_DEFAULT_PORT)};
  if (address.text.empty()) return std::nullopt;
  return address;
}

// Blanks in an address are percent-encoded rather than refused.
constexpr unsigned kAddressFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

// Leading and trailing blanks and control characters are not part of an address.
std::string_view trim_address(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return text;
}

// Parses an address given by a caller. Only http and https are spoken.
std::expected<Address, HttpError> parse_request_address(std::string_view text) {
  text = trim_address(text);
  UrlHandle url;
  if (!url.handle) return std::unexpected(HttpError{HttpErrorKind::builder, "builder error"});
  if (curl_url_set(url.handle, CURLUPART_URL, std::string(text).c_str(), kAddressFlags) !=
      CURLUE_OK) {
    return std::unexpected(HttpError{HttpErrorKind::builder, "builder error"});
  }
  auto address = read_address(url);
  if (!address) return std::unexpected(HttpError{HttpErrorKind::builder, "builder error"});
  if (address->scheme != "http" && address->scheme != "https") {
    return std::unexpected(error_for_url(HttpErrorKind::builder, "builder error", address->text));
  }
  return *address;
}

// Resolves a Location header against the address that sent it.
std::optional<Address> resolve_location(const Address& base, std::string_view location) {
  UrlHandle url;
  if (!url.handle) return std::nullopt;
  if (curl_url_set(url.handle, CURLUPART_URL, base.text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(url.handle, CURLUPART_URL, std::string(trim_address(location)).c_str(),
                   kAddressFlags) != CURLUE_OK) {
    return std::nullopt;
  }
  return read_address(url);
}

// What one exchange (one address, no redirects) brought back.
struct Exchange {
  long status = 0;
  std::string reason;
  std::optional<std::string> location;
  bool head_complete = false;
  bool stopped_after_head = false;  // redirect or error status: the body is not read
  Clock::time_point body_deadline{};
  std::chrono::milliseconds body_timeout{};
  std::optional<curl_off_t> content_length;
  std::size_t max_body_bytes = 0;
  bool body_too_large = false;
  std::string body;
};

// The value of a Content-Length header, when it is a plain decimal number.
std::optional<curl_off_t> parse_content_length(std::string_view value) {
  if (value.empty()) return std::nullopt;
  curl_off_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (length > (std::numeric_limits<curl_off_t>::max() - digit) / 10) {
      return std::numeric_limits<curl_off_t>::max();
    }
    length = length * 10 + digit;
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new answer head (an interim 1xx answer may come before the real one).
    exchange.status = 0;
    exchange.reason.clear();
    exchange.location.reset();
    exchange.content_length.reset();
    const auto first_blank = line.find(' ');
    if (first_blank != std::string_view::npos) {
      std::string_view rest = line.substr(first_blank + 1);
      const auto second_blank = rest.find(' ');
      const std::string_view code = rest.substr(0, second_blank);
      exchange.status = 0;
      for (const char c : code) {
        if (c < '0' || c > '9') break;
        exchange.status = exchange.status * 10 + (c - '0');
      }
      if (second_blank != std::string_view::npos) {
        exchange.reason =
            std::string(trim_unicode_whitespace(utf8_lossy(rest.substr(second_blank + 1))));
      }
    }
    return length;
  }
  if (line.empty()) {
    if (exchange.status >= 100 && exchange.status < 200) return length;
    exchange.head_complete = true;
    exchange.body_deadline = Clock::now() + exchange.body_timeout;
    if ((is_followed_redirect(exchange.status) && exchange.location) ||
        (exchange.status >= 400 && exchange.status <= 599)) {
      exchange.stopped_after_head = true;
      return 0;  // aborts the transfer: this body is never read
    }
    if (exchange.content_length &&
        static_cast<std::uintmax_t>(*exchange.content_length) > exchange.max_body_bytes) {
      exchange.body_too_large = true;
      return 0;  // declared too long: not a byte of it is read
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_unicode_whitespace(line.substr(colon + 1));
    if (iequals(name, "location")) exchange.location = std::string(value);
    if (iequals(name, "content-length")) exchange.content_length = parse_content_length(value);
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (length > exchange.max_body_bytes - exchange.body.size()) {
    exchange.body_too_large = true;
    return 0;  // aborts the transfer before the body grows past the limit
  }
  exchange.body.append(data, length);
  return length;
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return iequals(header.first, name); });
}

void drop_header(HttpHeaders& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& header) { return iequals(header.first, name); });
}

std::once_flag curl_initialised;

// Clears any default folder of trusted certificates, so that only the built-in
// roots count. TLS back ends without such folders (Schannel) refuse the option.
bool no_ca_folder(CURL* easy) {
  const CURLcode result = curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  return result == CURLE_OK || result == CURLE_NOT_BUILT_IN;
}

}  // namespace

struct HttpClient::State {
  HttpSettings settings;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  curl_blob roots() const {
    if (settings.trusted_roots_pem) {
      return {const_cast<char*>(settings.trusted_roots_pem->data()),
              settings.trusted_roots_pem->size(), CURL_BLOB_NOCOPY};
    }
    return {const_cast<unsigned char*>(kTrustedRootsPem), kTrustedRootsPemSize, CURL_BLOB_NOCOPY};
  }

  // Runs one exchange under the deadlines. Returns the transfer's result code
  // and whether a deadline ended it.
  std::pair<CURLcode, bool> run(Exchange& exchange, Clock::time_point head_deadline) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return {CURLE_FAILED_INIT, false};
    bool timed_out = false;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (running == 0) break;
      const auto deadline = exchange.head_complete ? exchange.body_deadline : head_deadline;
      const auto now = Clock::now();
      if (now >= deadline) {
        timed_out = true;
        break;
      }
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(remaining, 1000)),
                      nullptr);
    }
    CURLcode result = timed_out ? CURLE_OPERATION_TIMEDOUT : CURLE_FAILED_INIT;
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy && !timed_out) {
        result = message->data.result;
      }
    }
    curl_multi_remove_handle(multi, easy);
    return {result, timed_out};
  }

  std::expected<HttpResponse, HttpError> send(bool post, std::string_view url_text,
                                              std::string body, HttpHeaders headers) {
    auto address = parse_request_address(url_text);
    if (!address) return std::unexpected(address.error());
    const auto head_deadline = Clock::now() + settings.head_timeout;

    for (int redirects = 0;; ++redirects) {
      Exchange exchange;
      exchange.body_timeout = settings.body_timeout;
      exchange.max_body_bytes = settings.max_body_bytes;
      HeaderList list;
      bool listed = list.add("Accept: */*") && list.add("Expect:");
      for (const auto& [name, value] : headers) listed = listed && list.add(name + ": " + value);
      if (!listed)
        return std::unexpected(
            error_for_url(HttpErrorKind::builder, "builder error", address->text));

      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - Clock::now());
      const curl_blob roots_blob = roots();
      curl_easy_reset(easy);
      bool configured =
          curl_easy_setopt(easy, CURLOPT_URL, address->text.c_str()) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                           static_cast<long>(std::max<long long>(remaining.count(), 1))) ==
              CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK && no_ca_folder(easy) &&
          curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots_blob) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots_blob) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.list) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
          curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
      if (configured && post) {
        configured = curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(body.size())) == CURLE_OK &&
                     curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
      } else if (configured) {
        configured = curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
      }
      if (!configured)
        return std::unexpected(
            error_for_url(HttpErrorKind::builder, "builder error", address->text));

      const auto [result, timed_out] = run(exchange, head_deadline);

      if (exchange.body_too_large) return std::unexpected(decode_error());
      if (!exchange.head_complete) {
        return std::unexpected(
            error_for_url(HttpErrorKind::request, "error sending request", address->text));
      }
      if (!exchange.stopped_after_head) {
        // The answer's head came; a failure now is a failure to read its body.
        if (timed_out || result != CURLE_OK) return std::unexpected(decode_error());
        return HttpResponse{static_cast<int>(exchange.status), std::move(exchange.body),
                            address->text};
      }
      if (exchange.status >= 400) {
        const std::string reason = exchange.reason.empty()
                                       ? std::string(standard_reason(exchange.status))
                                       : exchange.reason;
        const char* kind =
            exchange.status < 500 ? "HTTP status client error" : "HTTP status server error";
        return std::unexpected(error_for_url(
            HttpErrorKind::status,
            std::string(kind) + " (" + std::to_string(exchange.status) + " " + reason + ")",
            address->text));
      }

      // A redirect to follow.
      auto next = resolve_location(*address, *exchange.location);
      const bool allowed = next && (next->scheme == "https" || next->scheme == "http") &&
                           !(address->scheme == "https" && next->scheme == "http");
      if (!allowed || redirects >= settings.max_redirects) {
        return std::unexpected(
            error_for_url(HttpErrorKind::redirect, "error following redirect", address->text));
      }
      if (next->scheme != address->scheme || next->host != address->host ||
          next->port != address->port) {
        // Credentials are meant for the host they were given for.
        drop_header(headers, "Authorization");
        drop_header(headers, "Cookie");
        drop_header(headers, "Proxy-Authorization");
      }
      if (exchange.status == 301 || exchange.status == 302 || exchange.status == 303) {
        post = false;
        body.clear();
        drop_header(headers, "Content-Type");
        drop_header(headers, "Content-Length");
      }
      address = std::move(*next);
    }
  }
};

HttpError decode_error() {
  return {HttpErrorKind::decode, "error decoding response body"};
}

std::expected<HttpClient, HttpError> HttpClient::create(HttpSettings settings) {
  std::call_once(curl_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (!state->multi || !state->easy) {
    return std::unexpected(HttpError{HttpErrorKind::builder, "builder error"});
  }
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::get(std::string_view url,
                                                       const HttpHeaders& headers) {
  return state_->send(false, url, {}, headers);
}

std::expected<HttpResponse, HttpError> HttpClient::post_json(std::string_view url, std::string body,
                                                             const HttpHeaders& headers) {
  HttpHeaders all = headers;
  if (!has_header(all, "Content-Type")) all.emplace_back("Content-Type", "application/json");
  return state_->send(true, url, std::move(body), std::move(all));
}

}  // namespace qn::platform
