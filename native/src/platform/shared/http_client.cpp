#include "platform/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/pure/text.hpp"

namespace qn::platform {

extern const unsigned char TRUSTED_ROOTS_PEM[];
extern const std::size_t TRUSTED_ROOTS_PEM_SIZE;

namespace {

using Clock = std::chrono::steady_clock;

// The standard phrase of each status from 400 to 599 that has one.
constexpr std::pair<long, std::string_view> REASON_PHRASES[] = {
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

std::string_view standard_reason(long status) {
  const auto* found = std::find_if(std::begin(REASON_PHRASES), std::end(REASON_PHRASES),
                                   [status](const auto& entry) { return entry.first == status; });
  return found == std::end(REASON_PHRASES) ? "<unknown status code>" : found->second;
}

HttpError error_for_url(std::string_view text, std::string_view url) {
  return HttpError{std::string(text) + " for url (" + std::string(url) + ")"};
}

HttpError builder_error() {
  return HttpError{"builder error"};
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
constexpr unsigned ADDRESS_FLAGS = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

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
  if (!url.handle) return std::unexpected(builder_error());
  if (curl_url_set(url.handle, CURLUPART_URL, std::string(text).c_str(), ADDRESS_FLAGS) !=
      CURLUE_OK) {
    return std::unexpected(builder_error());
  }
  auto address = read_address(url);
  if (!address) return std::unexpected(builder_error());
  if (address->scheme != "http" && address->scheme != "https") {
    return std::unexpected(error_for_url("builder error", address->text));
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
                   ADDRESS_FLAGS) != CURLUE_OK) {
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
  // Head lines (interim answers included) and trailer lines together.
  std::size_t head_bytes = 0;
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

// libcurl hands over head lines and, after a chunked body, its trailer lines,
// and keeps every one of them: both are counted, or a service sending lines
// without end would fill the memory.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (length > MAX_ANSWER_HEAD_BYTES - exchange.head_bytes) {
    // Aborts the transfer: a head that is too long was never a real answer;
    // trailers that are too long make the body that came unreadable.
    if (exchange.head_complete) exchange.body_too_large = true;
    return 0;
  }
  exchange.head_bytes += length;
  // Trailers only count: they cannot change the answer that came before them.
  if (exchange.head_complete) return length;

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

// One request as it goes out to the current address; redirects change it.
struct Request {
  bool post = false;
  std::string body;
  HttpHeaders headers;
  Address address;
};

// The failure for an error status (400 to 599) of the answer.
HttpError status_error(const Exchange& exchange, std::string_view url) {
  const std::string reason =
      exchange.reason.empty() ? std::string(standard_reason(exchange.status)) : exchange.reason;
  const char* kind =
      exchange.status < 500 ? "HTTP status client error" : "HTTP status server error";
  return error_for_url(
      std::string(kind) + " (" + std::to_string(exchange.status) + " " + reason + ")", url);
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
    return {const_cast<unsigned char*>(TRUSTED_ROOTS_PEM), TRUSTED_ROOTS_PEM_SIZE,
            CURL_BLOB_NOCOPY};
  }

  // Sets the easy handle up for one exchange of the request, which `list` (its
  // header lines), `request` and `exchange` outlive. False when libcurl refuses
  // a setting.
  bool prepare(Exchange& exchange, HeaderList& list, const Request& request,
               Clock::time_point head_deadline) {
    bool listed = list.add("Accept: */*") && list.add("Expect:");
    for (const auto& [name, value] : request.headers)
      listed = listed && list.add(name + ": " + value);
    if (!listed) return false;

    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline - Clock::now());
    const curl_blob roots_blob = roots();  // libcurl copies the blob, not the certificates
    curl_easy_reset(easy);
    const bool configured =
        curl_easy_setopt(easy, CURLOPT_URL, request.address.text.c_str()) == CURLE_OK &&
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
    if (!configured) return false;
    if (!request.post) return curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    return curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                            static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
           curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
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

  // Turns the request towards the Location of a redirect answer, as browsers
  // do; fails when it may not be followed.
  std::expected<void, HttpError> follow_redirect(Request& request, const Exchange& exchange,
                                                 int redirects) const {
    auto next = resolve_location(request.address, *exchange.location);
    const bool allowed = next && (next->scheme == "https" || next->scheme == "http") &&
                         !(request.address.scheme == "https" && next->scheme == "http");
    if (!allowed || redirects >= settings.max_redirects) {
      return std::unexpected(error_for_url("error following redirect", request.address.text));
    }
    if (next->scheme != request.address.scheme || next->host != request.address.host ||
        next->port != request.address.port) {
      // Credentials are meant for the host they were given for.
      drop_header(request.headers, "Authorization");
      drop_header(request.headers, "Cookie");
      drop_header(request.headers, "Proxy-Authorization");
    }
    if (exchange.status == 301 || exchange.status == 302 || exchange.status == 303) {
      request.post = false;
      request.body.clear();
      drop_header(request.headers, "Content-Type");
      drop_header(request.headers, "Content-Length");
    }
    request.address = std::move(*next);
    return {};
  }

  std::expected<HttpResponse, HttpError> send(Request request) {
    const auto head_deadline = Clock::now() + settings.head_timeout;
    for (int redirects = 0;; ++redirects) {
      Exchange exchange;
      exchange.body_timeout = settings.body_timeout;
      exchange.max_body_bytes = settings.max_body_bytes;
      HeaderList list;
      if (!prepare(exchange, list, request, head_deadline))
        return std::unexpected(error_for_url("builder error", request.address.text));

      const auto [result, timed_out] = run(exchange, head_deadline);

      if (exchange.body_too_large) return std::unexpected(decode_error());
      if (!exchange.head_complete)
        return std::unexpected(error_for_url("error sending request", request.address.text));
      if (!exchange.stopped_after_head) {
        // The answer's head came; a failure now is a failure to read its body.
        if (timed_out || result != CURLE_OK) return std::unexpected(decode_error());
        return HttpResponse{static_cast<int>(exchange.status), std::move(exchange.body)};
      }
      if (exchange.status >= 400)
        return std::unexpected(status_error(exchange, request.address.text));
      if (auto followed = follow_redirect(request, exchange, redirects); !followed)
        return std::unexpected(std::move(followed.error()));
    }
  }

  std::expected<HttpResponse, HttpError> send(bool post, std::string_view url, std::string body,
                                              HttpHeaders headers) {
    auto address = parse_request_address(url);
    if (!address) return std::unexpected(address.error());
    return send(Request{post, std::move(body), std::move(headers), std::move(*address)});
  }
};

HttpError decode_error() {
  return {"error decoding response body"};
}

std::expected<HttpClient, HttpError> HttpClient::create(HttpSettings settings) {
  std::call_once(curl_initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (!state->multi || !state->easy) return std::unexpected(builder_error());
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
