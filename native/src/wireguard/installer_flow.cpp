/*
 * Downloads the WireGuard installer into the backend's cache and runs it from there. Both entry
 * points ask the backend for its install status and resolve the cache path themselves. If either
 * is missing, they stop before any network or disk work. The download tries the catalogue address
 * first. It falls back once to sources.fallback_url, and only when that address contains
 * sources.api_host. The bytes are written only after one fetch has succeeded, and a fresh status
 * is returned so the caller sees the cached installer.
 */
#include "wireguard/installer_flow.hpp"

#include "platform/fs.hpp"

namespace qn {
namespace {

// The native path of the installer cache, when the backend has one.
std::optional<std::filesystem::path> installer_cache_path(const DesktopBackend& backend) {
  // Only the Windows alternative has a cache; resolve_paths failing (ProgramFiles or LOCALAPPDATA
  // unset) also yields nothing here.
  if (!backend.is_windows()) return std::nullopt;
  auto paths = WindowsWireGuardBackend::resolve_paths();
  if (!paths) return std::nullopt;
  return paths->installer_path;
}

// One GET with a client of its own; the body, or the client's one-line error.
std::expected<std::string, std::string> fetch(const std::string& url,
                                              platform::HttpSettings settings) {
  // settings is taken by value, so raising the limit here leaves the caller's copy untouched, and
  // the fallback attempt starts again from the caller's settings.
  settings.max_body_bytes = MAX_INSTALLER_BYTES;
  auto client = platform::HttpClient::create(std::move(settings));
  if (!client) return std::unexpected(std::move(client.error().description));
  auto response = client->get(url);
  if (!response) return std::unexpected(std::move(response.error().description));
  return std::move(response->body);
}

}  // namespace

std::expected<WireGuardInstallStatus, AppError> download_wireguard_installer(
    const DesktopBackend& backend, const std::optional<std::string>& download_url,
    const platform::HttpSettings& settings, const InstallerSources& sources) {
  const WireGuardInstallStatus status = backend.install_status(download_url);
  const auto installer_path = installer_cache_path(backend);
  // Both must exist: the status decides whether a path is reported, but the write goes to the path
  // resolved here.
  if (!status.installer_path || !installer_path) {
    return std::unexpected(errors::installer_path_missing());
  }
  if (!status.download_url) return std::unexpected(errors::download_url_missing());
  const std::string& url = *status.download_url;

  if (auto created = platform::create_folders(installer_path->parent_path()); !created) {
    return std::unexpected(errors::io_error(created.error().display_text()));
  }

  auto bytes = fetch(url, settings);
  if (!bytes) {
    // A plain substring test, so the host may match anywhere in the URL, path and query included;
    // a URL not containing it fails at once with its own error.
    if (url.find(sources.api_host) == std::string::npos) {
      return std::unexpected(errors::wireguard_download_failed(std::move(bytes.error())));
    }
    auto fallback = fetch(sources.fallback_url, settings);
    if (!fallback) {
      // Both one-line errors are kept, the primary first, each on its own line.
      return std::unexpected(errors::wireguard_download_failed_both(
          "primary_error=" + bytes.error() + "\nfallback_error=" + fallback.error()));
    }
    bytes = std::move(fallback);
  }

  // Written executable so the backend can run it later; a failed write returns before the status
  // is read again.
  if (auto written = platform::write_file(*installer_path, *bytes, platform::FileMode::executable);
      !written) {
    return std::unexpected(errors::io_error(written.error().display_text()));
  }
  return backend.install_status(download_url);
}

std::expected<WireGuardInstallStatus, AppError> install_downloaded_wireguard(
    const DesktopBackend& backend, const std::optional<std::string>& download_url,
    const platform::SignatureVerifier& verifier) {
  const WireGuardInstallStatus status = backend.install_status(download_url);
  const auto installer_path = installer_cache_path(backend);
  if (!status.installer_path || !installer_path) {
    return std::unexpected(errors::installer_path_missing());
  }
  return backend.install_wireguard(*installer_path, verifier);
}

}  // namespace qn
