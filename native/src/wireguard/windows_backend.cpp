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
// A query that fails is asked again: only a state other than start-pending or
// the end of the wait ends it (with the last query's answer).
std::expected<ServiceState, AppError> wait_for_start(std::string_view tunnel_name,
                                                     const ServiceStartWait& wait) {
  const auto deadline = wait.now() + wait.limit;
  while (true) {
    auto state = tunnel_service_state(tunnel_name);
    if (state && *state != ServiceState::start_pending) return state;
    if (wait.now() >= deadline) return state;
    wait.pause(wait.interval);
  }
}

// An error's message and details as one text.
std::string error_text(const AppError& error) {
  return error.details ? error.message + "\n" + *error.details : error.message;
}

// Why a removal could not confirm the service gone: the details and the
// retryable mark of the "tunnel_service_not_removed" that reports it.
struct Unremoved {
  std::string details;
  bool retryable;
};

Unremoved query_failed(std::string_view tunnel_name, const AppError& error) {
  return {service_query_failed_text(tunnel_service_name(tunnel_name), error_text(error)),
          error.retryable};
}

// The program's own words for a failed run, on one line: its error output, else
// its output, else the given text.
std::string own_error_text(const ProgramRun& run, std::string_view otherwise) {
  std::string_view said = platform::trim_unicode_whitespace(run.standard_error);
  if (said.empty()) said = platform::trim_unicode_whitespace(run.standard_output);
  if (said.empty()) said = otherwise;
  std::string line;
  for (const char c : said) {
    if (c == '\n' && !line.ends_with(' ')) line += ' ';
    if (c != '\n' && c != '\r') line += c;
  }
  return line;
}

// What the log says of the tunnel, or one line saying why it could not be read
// (it takes administrator rights, and the program runs without them).
std::optional<std::string> start_log(const WireGuardPaths& paths, std::string_view tunnel_name) {
  const std::vector<std::string> arguments{"/dumplog"};
  auto dump = run_program(paths.wireguard_exe, arguments);
  if (!dump) return log_unreadable_text(dump.error().message);
  auto log = program_result(paths.wireguard_exe, arguments, *dump);
  if (!log) return log_unreadable_text(own_error_text(*dump, log.error().message));
  return tunnel_log_lines(*log, tunnel_name);
}

// Uninstalls the tunnel's service (one that exists) and queries it until the
// service manager no longer knows it. One that is still starting refuses the
// stop, so its uninstall only marks it for deletion: a marked one that stops is
// deleted, one that runs is uninstalled once more. A query that fails is asked
// again. The time limit counts from the end of the last uninstall, after any UAC
// prompt of its has been answered. Fails with the uninstall's error, or, at the
// limit, the service's state or the last query's error.
std::expected<void, Unremoved> remove_service(const WireGuardPaths& paths,
                                              std::string_view tunnel_name,
                                              const ServiceStartWait& wait) {
  const std::string service = tunnel_service_name(tunnel_name);
  std::chrono::steady_clock::time_point deadline;
  const auto uninstall = [&]() -> std::expected<void, Unremoved> {
    auto removed = run_elevated_wireguard_command(
        paths.wireguard_exe, {"/uninstalltunnelservice", std::string(tunnel_name)});
    deadline = wait.now() + wait.removal_limit;
    if (removed) return {};
    // A service that is gone already needs no uninstall.
    auto now = tunnel_service_state(tunnel_name);
    if (now && *now == ServiceState::missing) return {};
    return std::unexpected(
        Unremoved{service_uninstall_failed_text(service, error_text(removed.error())),
                  removed.error().retryable});
  };
  if (auto removed = uninstall(); !removed) return removed;
  bool removed_again = false;
  while (true) {
    auto now = tunnel_service_state(tunnel_name);
    if (now && *now == ServiceState::missing) return {};
    // A stopped one is deleted once the last handle to it closes: waited for.
    if (now && !removed_again && (*now == ServiceState::running || *now == ServiceState::other)) {
      removed_again = true;
      if (auto again = uninstall(); !again) return again;
      continue;
    }
    if (wait.now() >= deadline) {
      if (!now) return std::unexpected(query_failed(tunnel_name, now.error()));
      return std::unexpected(
          Unremoved{service_still_installed_text(service, service_state_word(*now)), true});
    }
    wait.pause(wait.interval);
  }
}

AppError not_removed(TunnelRemoval removal, Unremoved why) {
  return errors::tunnel_service_not_removed(removal, std::move(why.details), why.retryable);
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
  auto service = service_status(tunnel_name);
  if (!service) return std::unexpected(std::move(service.error()));
  return std::move(service->stats);
}

std::expected<TunnelService, AppError> WindowsWireGuardBackend::service_status(
    std::string_view tunnel_name) const {
  auto paths = resolve_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto state = tunnel_service_state(tunnel_name);
  if (!state) return std::unexpected(std::move(state.error()));
  if (*state != ServiceState::running) return TunnelService{*state, std::nullopt};

  auto shown = run_wireguard_command(paths->wg_exe, {"show", std::string(tunnel_name)});
  if (shown) return TunnelService{*state, parse_show_output(*shown)};
  if (is_show_refusal(shown.error())) return TunnelService{*state, hidden_figures(tunnel_name)};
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

  ActiveTunnel tunnel = tunnel_record(request, *paths);
  const std::string& tunnel_name = tunnel.tunnel_name;
  const std::filesystem::path file = tunnel_file_path(paths->config_root, tunnel_name);
  if (auto created = platform::create_folders(file.parent_path()); !created) {
    return std::unexpected(errors::io_error(created.error().display_text()));
  }

  // Replaces a tunnel of the same name. WireGuard refuses to install over one
  // that is still there, so nothing is written while it is.
  if (auto old = disconnect(tunnel_name, wait); !old)
    return std::unexpected(std::move(old.error()));

  if (auto written = write_tunnel_file(file, material); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto installed = run_elevated_wireguard_command(paths->wireguard_exe,
                                                  {"/installtunnelservice", tunnel.config_path});
  if (!installed) return std::unexpected(without_keys(std::move(installed.error()), material));

  // The service reads the file only now: one that refuses it stops, and must
  // neither count as connected nor stay behind (auto-start, with the key file).
  auto started = wait_for_start(tunnel_name, wait);
  if (!started || *started != ServiceState::running) {
    std::optional<std::string> details = start_log(*paths, tunnel_name);
    if (!started) {
      const std::string unread = query_failed(tunnel_name, started.error()).details;
      details = details ? *details + "\n" + unread : unread;
    }
    // Only a service that is gone lets the error say the tunnel was removed; one
    // that is left keeps its file, and the next disconnect or connect removes both.
    if (auto removed = remove_service(*paths, tunnel_name, wait); !removed) {
      return std::unexpected(without_keys(
          not_removed(TunnelRemoval::failed_start, std::move(removed.error())), material));
    }
    if (platform::path_exists(file)) (void)platform::remove_file(file);
    return std::unexpected(
        without_keys(errors::tunnel_service_start_failed(std::move(details)), material));
  }

  if (auto status = tunnel_status(tunnel_name); status) tunnel.stats = std::move(*status);
  return tunnel;
}

ActiveTunnel WindowsWireGuardBackend::tunnel_record(const ConnectTunnelRequest& request,
                                                    const WireGuardPaths& paths) {
  const std::string tunnel_name = tunnel_name_for_request(request);
  return ActiveTunnel{
      .node_id = request.node_id,
      .display_name = request.display_name.value_or(request.node_id),
      .tunnel_name = tunnel_name,
      .service_name = tunnel_service_name(tunnel_name),
      .connected = false,
      .config_path = platform::display_path(tunnel_file_path(paths.config_root, tunnel_name)),
      .stats = std::nullopt,
  };
}

std::expected<ActiveTunnel, AppError> WindowsWireGuardBackend::tunnel_for(
    const ConnectTunnelRequest& request) const {
  auto paths = resolve_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  return tunnel_record(request, *paths);
}

std::expected<void, AppError> WindowsWireGuardBackend::disconnect(
    std::string_view tunnel_name, const ServiceStartWait& wait) const {
  auto paths = resolve_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  const std::string name = sanitize_tunnel_name(tunnel_name);
  const std::filesystem::path file = tunnel_file_path(paths->config_root, name);
  remove_tunnel_file_leftovers(file.parent_path());
  // Nothing is removed while the service's state cannot be read.
  auto state = tunnel_service_state(name);
  if (!state)
    return std::unexpected(not_removed(TunnelRemoval::tunnel, query_failed(name, state.error())));
  if (*state != ServiceState::missing) {
    if (auto removed = remove_service(*paths, name, wait); !removed)
      return std::unexpected(not_removed(TunnelRemoval::tunnel, std::move(removed.error())));
  }
  // A file that cannot be deleted now is replaced by the next connect.
  if (platform::path_exists(file)) (void)platform::remove_file(file);
  return {};
}

void WindowsWireGuardBackend::remove_leftovers() const {
  if (auto paths = resolve_paths()) remove_tunnel_file_leftovers(tunnel_folder(paths->config_root));
}

}  // namespace qn
