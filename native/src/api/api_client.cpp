/*
 * Reads the service base address from two environment variables or the built-in default, builds
 * the HTTP client with one retry, and sends GET and JSON POST requests whose body text the
 * header's decode templates turn into records. Each request address is base_url with the path
 * appended as given, with no slash added or removed. Every HTTP failure becomes an AppError
 * through map_api_error, and fetch_public_bootstrap also keeps the installer address that the
 * install and download jobs read later.
 */
#include "api/api_client.hpp"

#include "api/api_defaults.hpp"
#include "platform/env.hpp"
#include "platform/pure/text.hpp"

namespace qn {
namespace {

std::optional<std::string> usable_base(std::string_view variable) {
  auto value = platform::env_var_text(variable);
  // A value of only white space counts as unset, so the next source is tried; for example
  // QN_VPN_API_BASE set to "  " falls through to ZUVEDUV_API_BASE. The untrimmed value is what
  // gets returned, so surrounding spaces stay part of the base.
  if (!value || platform::trim_unicode_whitespace(*value).empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string choose_api_base_url() {
  if (auto base = usable_base("QN_VPN_API_BASE")) return std::move(*base);
  if (auto base = usable_base("ZUVEDUV_API_BASE")) return std::move(*base);
  return std::string(DEFAULT_API_BASE);
}

AppError map_api_error(const platform::HttpError& error) {
  return errors::api_request_failed(error.description);
}

std::expected<ApiClient, platform::HttpError> ApiClient::create(platform::HttpSettings settings) {
  return create_with_base(choose_api_base_url(), std::move(settings));
}

std::expected<ApiClient, platform::HttpError> ApiClient::create_with_base(
    std::string base_url, platform::HttpSettings settings) {
  // settings is passed here without std::move, so the retry below still has the original settings
  // to move.
  auto client = platform::HttpClient::create(settings);
  // A first failure is not reported: the second attempt decides.
  if (!client) client = platform::HttpClient::create(std::move(settings));
  if (!client) return std::unexpected(std::move(client.error()));
  return ApiClient(std::move(base_url), std::move(*client));
}

std::expected<std::string, AppError> ApiClient::get_text(std::string_view path) {
  auto answer = http_client.get(base_url + std::string(path));
  if (!answer) return std::unexpected(map_api_error(answer.error()));
  return std::move(answer->body);
}

std::expected<std::string, AppError> ApiClient::post_text(std::string_view path, std::string body,
                                                          const platform::HttpHeaders& headers) {
  auto answer = http_client.post_json(base_url + std::string(path), std::move(body), headers);
  if (!answer) return std::unexpected(map_api_error(answer.error()));
  return std::move(answer->body);
}

std::expected<PublicBootstrapPayload, AppError> ApiClient::fetch_public_bootstrap() {
  auto payload = get_record<PublicBootstrapPayload>(API_PATH_PUBLIC_BOOTSTRAP);
  // Kept on the client so the install and download jobs can use it without fetching the catalogue
  // again.
  if (payload) wireguard_download_url = payload->desktop.wireguard_download_url;
  return payload;
}

std::expected<AuthResponse, AppError> ApiClient::post_auth(std::string_view path,
                                                           json::Value body) {
  // The body goes through the generic post with no extra headers, unlike the client-session
  // request, which adds Authorization.
  return post_record<AuthResponse>(path, json::write_compact(body));
}

}  // namespace qn
