/*
 * Keeps the settings in a private State behind a unique pointer and answers every get and
 * post_json with a request error naming the address; the headers and body are ignored.
 */
#include "platform/http_client.hpp"

namespace qn::platform {

struct HttpClient::State {
  HttpSettings settings;
};

// The same fixed description for every undecodable body, naming no address.
HttpError decode_error() {
  return {HttpErrorKind::decode, "error decoding response body"};
}

// Never returns an error: every call yields a client holding the given settings.
std::expected<HttpClient, HttpError> HttpClient::create(HttpSettings settings) {
  return HttpClient(std::make_unique<State>(State{std::move(settings)}));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A move hands over the State pointer, leaving the moved-from client with none.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::get(std::string_view url, const HttpHeaders&) {
  return std::unexpected(HttpError{HttpErrorKind::request,
                                   "error sending request for url (" + std::string(url) + ")"});
}

std::expected<HttpResponse, HttpError> HttpClient::post_json(std::string_view url, std::string,
                                                             const HttpHeaders&) {
  return std::unexpected(HttpError{HttpErrorKind::request,
                                   "error sending request for url (" + std::string(url) + ")"});
}

}  // namespace qn::platform
