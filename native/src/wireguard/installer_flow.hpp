#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"
#include "platform/signature.hpp"
#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "wireguard/desktop_backend.hpp"

namespace qn {

// The installer is a few MiB; a longer answer is refused.
inline constexpr std::size_t MAX_INSTALLER_BYTES = std::size_t{256} << 20;

// Where the WireGuard project publishes its Windows installer.
inline constexpr std::string_view OFFICIAL_WIREGUARD_INSTALLER_URL =
    "https://download.wireguard.com/windows-client/wireguard-installer.exe";

// When the installer download may fall back, and to where. The command passes the
// service client's built-in host name (DEFAULT_API_HOST); tests point the fallback at a
// local server.
struct InstallerSources {
  // The fallback is tried when the catalogue's address contains this and its download fails.
  std::string api_host;
  std::string fallback_url{OFFICIAL_WIREGUARD_INSTALLER_URL};
};

// Downloads the installer from the catalogue's address (the API client's
// wireguard_download_url) into the installer cache, falling back to the official
// address when that address lies on the API host and fails. A new HTTP client with
// `settings` (its body limit raised to MAX_INSTALLER_BYTES) is built for every
// attempt. Nothing is written unless an attempt succeeded.
std::expected<WireGuardInstallStatus, AppError> download_wireguard_installer(
    const DesktopBackend& backend, const std::optional<std::string>& download_url,
    const platform::HttpSettings& settings, const InstallerSources& sources);

// Runs the cached installer silently through the backend.
std::expected<WireGuardInstallStatus, AppError> install_downloaded_wireguard(
    const DesktopBackend& backend, const std::optional<std::string>& download_url,
    const platform::SignatureVerifier& verifier = platform::system_signature_verifier());

}  // namespace qn
