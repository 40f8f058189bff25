#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "api/api_defaults.hpp"
#include "platform/http_client.hpp"
#include "platform/signature.hpp"
#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "wireguard/desktop_backend.hpp"

namespace qn {

// The installer is a few MiB; a longer answer is refused.
inline constexpr std::size_t MAX_INSTALLER_BYTES = std::size_t{256} << 20;

// Where the installer download may fall back to. The shipped values are the
// built-in constants; tests point them at a local server.
struct InstallerSources {
  // Used when the catalogue's address contains api_host and its download fails.
  std::string fallback_url{OFFICIAL_WIREGUARD_INSTALLER_URL};
  std::string api_host{DEFAULT_API_HOST};
};

// Downloads the installer from the catalogue's address (the API client's
// wireguard_download_url) into the installer cache, falling back to the official
// address when that address lies on the API host and fails. A new HTTP client with
// `settings` (its body limit raised to MAX_INSTALLER_BYTES) is built for every
// attempt. Nothing is written unless an attempt succeeded.
std::expected<WireGuardInstallStatus, AppError> download_wireguard_installer(
    const DesktopBackend& backend, const std::optional<std::string>& download_url,
    const platform::HttpSettings& settings = {}, const InstallerSources& sources = {});

// Runs the cached installer silently through the backend.
std::expected<WireGuardInstallStatus, AppError> install_downloaded_wireguard(
    const DesktopBackend& backend, const std::optional<std::string>& download_url,
    const platform::SignatureVerifier& verifier = platform::system_signature_verifier());

}  // namespace qn
