#include "wireguard/windows_backend.hpp"

#include "platform/fs.hpp"
#include "platform/os_string.hpp"
#include "platform/pure/text.hpp"
#include "records/messages.hpp"
#include "wireguard/program_report.hpp"
#include "wireguard/program_runner.hpp"
#include "wireguard/tunnel_file.hpp"
#include "wireguard/tunnel_status.hpp"

namespace qn {
namespace {

constexpr std::string_view PROVIDER = "wireguard-windows-tunnel-service";

// wg.exe refused for lack of rights: the tunnel runs, its figures are hidden.
bool is_show_refusal(const AppError& error) {
  if (is_access_denied_error(error)) return true;
  const std::string details = platform::ascii_lower(error.details.value_or(""));
  return details.find("permission denied") != std::string::npos ||
         details.find("unable to access interface") != std::string::npos;
}

TunnelStats hidden_figures(std::string_view tunnel_name) {
  return TunnelStats{
      .endpoint = std::nullopt,
      .latest_handshake = "Connected. Detailed runtime stats require administrator access.",
      .transfer = "Unavailable while the desktop app is running without elevation.",
      .raw_show_output = "WireGuard tunnel `" + std::string(tunnel_name) +
                         "` is running, but `wg.exe show` needs administrator access to read "
                         "endpoint, handshake, and transfer counters.",
  };
}

void replace_all(std::string& text, std::string_view secret) {
  static constexpr std::string_view HIDDEN = "(hidden)";
  for (std::size_t pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos + HIDDEN.size())) {
    text.replace(pos, secret.size(), HIDDEN);
  }
}

// A program that echoes its tunnel file, or a log that quotes a line of it,
// must not carry the keys into an error that reaches the page and lastError.
AppError without_keys(AppError error, const TunnelMaterial& material) {
  for (const std::string& secret : tunnel_secrets(material)) {
    replace_all(error.message, secret);
    if (error.details) replace_all(*error.details, secret);
  }
  return error;
}

// Queries the service until it leaves its start-pending state or the time is up.
ServiceState wait_for_start(std::string_view tunnel_name, const ServiceStartWait& wait) {
  const auto deadline = wait.now() + wait.limit;
  while (true) {
    const ServiceState state = tunnel_service_state(tunnel_name);
    if (state != ServiceState::start_pending || wait.now() >= deadline) return state;
    wait.pause(wait.interval);
  }
}

// The program's own words for a failed run, on one line: its error output (else
// its output) as the run report quotes it, else the details or the message.
std::string own_error_text(const AppError& error) {
  static constexpr std::string_view OUT = "\nstdout=", ERR = "\nstderr=";
  const std::string_view details = error.details ? std::string_view(*error.details) : "";
  const std::size_t out = details.find(OUT), err = details.find(ERR, out + 1);
  std::string_view said = details;
  if (out != std::string_view::npos && err != std::string_view::npos) {
    said = details.substr(err + ERR.size());
    if (platform::trim_unicode_whitespace(said).empty())
      said = details.substr(out + OUT.size(), err - out - OUT.size());
  }
  if (platform::trim_unicode_whitespace(said).empty()) said = error.message;
  std::string line;
  for (const char c : platform::trim_unicode_whitespace(said)) {
    if (c == '\n' && !line.ends_with(' ')) line += ' ';
    if (c != '\n' && c != '\r') line += c;
  }
  return line;
}

// What the log says of the tunnel, or one line saying why it could not be read
// (it takes administrator rights, and the program runs without them).
std::optional<std::string> start_log(const WireGuardPaths& paths, std::string_view tunnel_name) {
  auto dump = run_wireguard_command(paths.wireguard_exe, {"/dumplog"});
  if (!dump) return log_unreadable_text(own_error_text(dump.error()));
  return tunnel_log_lines(*dump, tunnel_name);
}

// Removes the service of a start that failed and makes sure it is gone. One that
// is still starting refuses the stop, so its uninstall only marks it for
// deletion: it runs once its start is over, and is then uninstalled again.
std::expected<void, AppError> remove_failed_service(const WireGuardPaths& paths,
                                                    std::string_view tunnel_name,
                                                    const ServiceStartWait& wait) {
  const std::string service = tunnel_service_name(tunnel_name);
  const auto uninstall = [&]() -> std::expected<void, AppError> {
    auto removed = run_elevated_wireguard_command(
        paths.wireguard_exe, {"/uninstalltunnelservice", std::string(tunnel_name)});
    // A service that is gone already needs no uninstall.
    if (removed || tunnel_service_state(tunnel_name) == ServiceState::missing) return {};
    std::string reason = removed.error().message;
    if (removed.error().details) reason += "\n" + *removed.error().details;
    return std::unexpected(
        errors::tunnel_service_not_removed(service_uninstall_failed_text(service, reason)));
  };
  if (auto removed = uninstall(); !removed) return removed;
  const auto deadline = wait.now() + wait.removal_limit;
  bool removed_again = false;
  while (true) {
    const ServiceState state = tunnel_service_state(tunnel_name);
    if (state == ServiceState::missing) return {};
    if (!removed_again && state != ServiceState::start_pending &&
        state != ServiceState::stop_pending) {
      removed_again = true;
      if (auto again = uninstall(); !again) return again;
      continue;
    }
    if (wait.now() >= deadline) {
      return std::unexpected(errors::tunnel_service_not_removed(
          service_still_installed_text(service, service_state_word(state))));
    }
    wait.pause(wait.interval);
  }
}

}  // namespace

std::expected<WireGuardPaths, AppError> WindowsWireGuardBackend::resolve_paths() {
  return resolve_wireguard_paths();
}

BackendHealth WindowsWireGuardBackend::health() const {
  BackendHealth health;
  health.provider = std::string(PROVIDER);
  health.supported = true;
  health.requires_admin = true;
  auto paths = resolve_paths();
  if (!paths) {
    health.notes.push_back(std::move(paths.error().message));
    return health;
  }
  health.notes = {
      "This backend shells out to the official WireGuard for Windows tunnel service.",
      "Real tunnel install/uninstall usually requires administrator rights on Windows.",
  };
  const bool has_wireguard = platform::path_exists(paths->wireguard_exe);
  const bool has_wg = platform::path_exists(paths->wg_exe);
  if (!has_wireguard) health.notes.emplace_back("wireguard.exe was not found under Program Files.");
  if (!has_wg) health.notes.emplace_back("wg.exe was not found under Program Files.");
  health.ready = has_wireguard && has_wg;
  health.config_root = platform::display_path(paths->config_root);
  health.wireguard_exe = platform::display_path(paths->wireguard_exe);
  health.wg_exe = platform::display_path(paths->wg_exe);
  return health;
}

WireGuardInstallStatus WindowsWireGuardBackend::install_status(
    const std::optional<std::string>& download_url) const {
  WireGuardInstallStatus status;
  status.download_url = download_url;
  auto paths = resolve_paths();
  if (!paths) return status;
  status.installed =
      platform::path_exists(paths->wireguard_exe) && platform::path_exists(paths->wg_exe);
  status.wireguard_exe = platform::display_path(paths->wireguard_exe);
  status.wg_exe = platform::display_path(paths->wg_exe);
  status.installer_cached = platform::path_exists(paths->installer_path);
  status.installer_path = platform::display_path(paths->installer_path);
  return status;
}

std::expected<WireGuardInstallStatus, AppError> WindowsWireGuardBackend::install_wireguard(
    const std::filesystem::path& installer_path,
    const platform::SignatureVerifier& verifier) const {
  if (!platform::path_exists(installer_path)) {
    return std::unexpected(errors::wireguard_installer_missing());
  }
  // A download that is not WireGuard's signed installer is never run. The guard
  // keeps the checked file from being changed or swapped until the run (direct
  // or elevated) has ended, so the program that starts is the one checked.
  auto verified = verifier.verify(installer_path);
  if (!verified) {
    return std::unexpected(errors::installer_signature_invalid(verified.error().display_text()));
  }
  auto installed = run_elevated_wireguard_command(verified->path(), {"/install", "/silent"});
  if (!installed) return std::unexpected(std::move(installed.error()));
  return install_status(std::nullopt);
}

std::expected<std::optional<TunnelStats>, AppError> WindowsWireGuardBackend::tunnel_status(
    std::string_view tunnel_name) const {
  auto paths = resolve_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (tunnel_service_state(tunnel_name) != ServiceState::running) return std::nullopt;

  auto shown = run_wireguard_command(paths->wg_exe, {"show", std::string(tunnel_name)});
  if (shown) return parse_show_output(*shown);
  if (is_show_refusal(shown.error())) return hidden_figures(tunnel_name);
  return std::unexpected(std::move(shown.error()));
}

DiagnosticsReport WindowsWireGuardBackend::collect_diagnostics(
    const std::optional<std::string>& tunnel_name) const {
  DiagnosticsReport report;
  report.backend = health();
  if (tunnel_name) {
    auto status = tunnel_status(*tunnel_name);
    if (status && *status) report.raw_show_output = (*status)->raw_show_output;
  }
  if (auto paths = resolve_paths()) {
    if (auto log = run_wireguard_command(paths->wireguard_exe, {"/dumplog"})) {
      report.manager_log_excerpt = manager_log_excerpt(*log);
    }
  }
  if (!report.backend.ready) {
    report.recommendations.emplace_back(
        "Install the official WireGuard for Windows package before attempting a real "
        "connection.");
  }
  report.recommendations.emplace_back(
      "If connection fails on Windows, verify the app is elevated before installing or "
      "uninstalling tunnel services.");
  report.recommendations.emplace_back(
      "Move private-key handling into a secure local service or DPAPI-backed store before "
      "production release.");
  return report;
}

std::expected<ActiveTunnel, AppError> WindowsWireGuardBackend::connect(
    const ConnectTunnelRequest& request, const ServiceStartWait& wait) const {
  if (!request.material) return std::unexpected(errors::missing_tunnel_material());
  const TunnelMaterial& material = *request.material;
  // Each text becomes a line of a file that WireGuard's service reads: a line
  // break in one would add settings of the service's choosing, and a value the
  // service refuses would stop it after the install. Nothing is written first.
  if (auto valid = validate_tunnel_material(material); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  auto paths = resolve_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));

  const std::string tunnel_name = tunnel_name_for_request(request);
  const std::string display_name = request.display_name.value_or(request.node_id);
  const std::filesystem::path file = tunnel_file_path(paths->config_root, tunnel_name);
  if (auto created = platform::create_folders(file.parent_path()); !created) {
    return std::unexpected(errors::io_error(created.error().display_text()));
  }

  // Replaces a tunnel of the same name; when this fails the install below reports.
  (void)disconnect(tunnel_name);

  if (auto written = write_tunnel_file(file, material); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const std::string config_path = platform::display_path(file);
  auto installed =
      run_elevated_wireguard_command(paths->wireguard_exe, {"/installtunnelservice", config_path});
  if (!installed) return std::unexpected(without_keys(std::move(installed.error()), material));

  // The service reads the file only now: one that refuses it stops, and must
  // neither count as connected nor stay behind (auto-start, with the key file).
  if (wait_for_start(tunnel_name, wait) != ServiceState::running) {
    std::optional<std::string> log = start_log(*paths, tunnel_name);
    // Only a service that is gone lets the error say the tunnel was removed; one
    // that is left keeps its file, and the next disconnect or connect removes both.
    if (auto removed = remove_failed_service(*paths, tunnel_name, wait); !removed) {
      return std::unexpected(without_keys(std::move(removed.error()), material));
    }
    if (platform::path_exists(file)) (void)platform::remove_file(file);
    return std::unexpected(
        without_keys(errors::tunnel_service_start_failed(std::move(log)), material));
  }

  std::optional<TunnelStats> stats;
  if (auto status = tunnel_status(tunnel_name); status) stats = std::move(*status);
  return ActiveTunnel{
      .node_id = request.node_id,
      .display_name = display_name,
      .tunnel_name = tunnel_name,
      .service_name = tunnel_service_name(tunnel_name),
      .connected = false,
      .config_path = config_path,
      .stats = std::move(stats),
  };
}

std::expected<void, AppError> WindowsWireGuardBackend::disconnect(
    std::string_view tunnel_name) const {
  auto paths = resolve_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  const std::string name = sanitize_tunnel_name(tunnel_name);
  const std::filesystem::path file = tunnel_file_path(paths->config_root, name);
  remove_tunnel_file_leftovers(file.parent_path());
  if (tunnel_service_exists(name)) {
    auto removed =
        run_elevated_wireguard_command(paths->wireguard_exe, {"/uninstalltunnelservice", name});
    if (!removed) return std::unexpected(std::move(removed.error()));
  }
  // A file that cannot be deleted now is replaced by the next connect.
  if (platform::path_exists(file)) (void)platform::remove_file(file);
  return {};
}

void WindowsWireGuardBackend::remove_leftovers() const {
  if (auto paths = resolve_paths()) remove_tunnel_file_leftovers(tunnel_folder(paths->config_root));
}

}  // namespace qn
