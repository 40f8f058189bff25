#pragma once

// Test support for suites that drive the WireGuard backend against the wgsim simulator.
// Link the suite with `wgsim_paths` (it defines WGSIM_EXE and WGSIM_SYSTEM_DIR and brings the
// platform layer, through which the environment is read and changed).
//
//   qn::wgsim::Sandbox sandbox;        // temporary ProgramFiles, LOCALAPPDATA, state, PATH
//   sandbox.install_wireguard();       // wireguard.exe and wg.exe under ProgramFiles/WireGuard
//   sandbox.require_admin();           // tunnel services and the installer need elevation
//   ... run the backend ...
//   auto runs = sandbox.invocations("powershell.exe");
//
// The sandbox changes the process environment while it lives and restores it afterwards, so
// use one at a time and not from several threads.

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/env.hpp"
#include "platform/os_string.hpp"

#if !defined(WGSIM_EXE) || !defined(WGSIM_SYSTEM_DIR)
#error "link the test with wgsim_paths"
#endif

namespace qn::wgsim {

namespace fs = std::filesystem;

// The simulated commands whose outcome a test can override.
enum class Command { install, uninstall, dumplog, show, query, installer, powershell };

inline std::string_view command_key(Command command) {
  switch (command) {
    case Command::install:
      return "install";
    case Command::uninstall:
      return "uninstall";
    case Command::dumplog:
      return "dumplog";
    case Command::show:
      return "show";
    case Command::query:
      return "query";
    case Command::installer:
      return "installer";
    case Command::powershell:
      return "powershell";
  }
  return "";
}

// How a command refuses to run without administrator rights.
enum class Refusal {
  access_denied,       // "Access is denied.", exit code 5
  access_denied_zh,    // "拒绝访问。", exit code 5
  elevation_required,  // "The requested operation requires elevation.", exit code 740
};

// The display language of sc.exe: its labels (Chinese ones as GBK bytes), never its state words.
enum class ScLanguage { english, chinese, german };

// One start of a simulated program, as it recorded itself.
struct Invocation {
  std::string program;  // "wireguard.exe", "wg.exe", "sc.exe", "powershell.exe",
                        // "wireguard-installer.exe"
  bool elevated = false;
  std::string argv0;              // the path it was started under
  std::vector<std::string> args;  // the arguments after argv0
};

// The exit code a parent sees for a Windows exit code: POSIX keeps only the low 8 bits.
inline int observed_exit_code(int windows_code) {
#ifdef _WIN32
  return windows_code;
#else
  return windows_code & 0xFF;
#endif
}

// The process environment (what child programs inherit), as UTF-8; nothing means unset.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    platform::set_env_var(name, platform::os_string_from_utf8(*value));
  else
    platform::unset_env_var(name);
}

inline std::optional<std::string> get_env(const std::string& name) {
  const auto value = platform::env_var(name);
  return value ? std::optional<std::string>(platform::display_text(*value)) : std::nullopt;
}

inline std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

class Sandbox {
 public:
  // Creates <temp>/wgsim-<random>/Ann Lee/ holding "Program Files", "AppData/Local" and
  // "wgsim state" (blanks on purpose), points ProgramFiles, LOCALAPPDATA and WGSIM_STATE at them,
  // puts the folder with sc.exe and powershell.exe first on PATH and clears WGSIM_ELEVATED.
  // WireGuard itself is not installed until install_wireguard().
  Sandbox() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      std::ostringstream name;
      name << "wgsim-" << std::hex << random() << random();
      base_ = fs::temp_directory_path() / name.str();
      if (fs::create_directory(base_)) break;
      if (attempt > 100) throw std::runtime_error("wgsim: cannot create a temporary folder");
    }
    root_ = base_ / "Ann Lee";
    fs::create_directories(program_files());
    fs::create_directories(local_app_data());
    fs::create_directories(state_dir());

    for (const char* name :
         {"ProgramFiles", "ProgramW6432", "LOCALAPPDATA", "WGSIM_STATE", "WGSIM_ELEVATED", "PATH"})
      saved_.emplace_back(name, platform::env_var(name));
    platform::set_env_var("ProgramFiles", program_files().native());
    // Wine gives every new 64-bit process ProgramFiles from ProgramW6432: the
    // simulated installer must see the sandbox's folder too.
    platform::set_env_var("ProgramW6432", program_files().native());
    platform::set_env_var("LOCALAPPDATA", local_app_data().native());
    platform::set_env_var("WGSIM_STATE", state_dir().native());
    set_env("WGSIM_ELEVATED", std::nullopt);
#ifdef _WIN32
    const platform::OsString::value_type separator = L';';
#else
    const platform::OsString::value_type separator = ':';
#endif
    platform::OsString path = system_dir().native();
    if (const auto old_path = platform::env_var("PATH")) path += separator + *old_path;
    platform::set_env_var("PATH", path);
  }

  ~Sandbox() {
    for (const auto& [name, value] : saved_)
      value ? platform::set_env_var(name, *value) : platform::unset_env_var(name);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Layout.
  const fs::path& root() const {
    return root_;
  }
  fs::path program_files() const {
    return root_ / "Program Files";
  }
  fs::path wireguard_dir() const {
    return program_files() / "WireGuard";
  }
  fs::path wireguard_exe() const {
    return wireguard_dir() / "wireguard.exe";
  }
  fs::path wg_exe() const {
    return wireguard_dir() / "wg.exe";
  }
  fs::path local_app_data() const {
    return root_ / "AppData" / "Local";
  }
  fs::path tunnels_dir() const {
    return local_app_data() / "VOVED" / "wireguard" / "tunnels";
  }
  fs::path installer_path() const {
    return local_app_data() / "VOVED" / "downloads" / "wireguard-installer.exe";
  }
  fs::path state_dir() const {
    return root_ / "wgsim state";
  }
  static fs::path simulator() {
    return fs::path(WGSIM_EXE);
  }
  static fs::path system_dir() {
    return fs::path(WGSIM_SYSTEM_DIR);
  }

  // WireGuard for Windows present or absent.
  void install_wireguard() const {
    fs::create_directories(wireguard_dir());
    copy_simulator(wireguard_exe());
    copy_simulator(wg_exe());
  }
  void remove_wireguard() const {
    fs::remove_all(wireguard_dir());
  }

  // Puts the simulator where the backend caches the downloaded installer.
  void place_installer() const {
    fs::create_directories(installer_path().parent_path());
    copy_simulator(installer_path());
  }

  // wireguard.exe's tunnel-service commands and the installer refuse unless elevated.
  void require_admin(Refusal how = Refusal::access_denied) const {
    write("require-admin", refusal_text(how));
  }
  void allow_without_admin() const {
    remove("require-admin");
  }

  // wg.exe show fails with "Unable to access interface: <refusal text>" unless elevated.
  void wg_require_admin(Refusal how = Refusal::access_denied) const {
    write("wg-require-admin", refusal_text(how));
  }
  void wg_allow_without_admin() const {
    remove("wg-require-admin");
  }

  // wireguard.exe /dumplog cannot open the log unless elevated: "Error: open <log>: <refusal>".
  void log_require_admin(Refusal how = Refusal::access_denied) const {
    write("log-require-admin", refusal_text(how));
  }
  void log_allow_without_admin() const {
    remove("log-require-admin");
  }

  // sc.exe prints its labels in this language.
  void sc_language(ScLanguage language) const {
    switch (language) {
      case ScLanguage::english:
        remove("sc-language");
        return;
      case ScLanguage::chinese:
        write("sc-language", "zh");
        return;
      case ScLanguage::german:
        write("sc-language", "de");
        return;
    }
  }

  // powershell.exe reports the UAC prompt as declined and starts nothing.
  void decline_uac(bool declined = true) const {
    declined ? write("uac-decline", "") : remove("uac-decline");
  }
  // The same, only for the prompt of this elevated command; the others are allowed.
  void decline_uac_for(Command command) const {
    write("uac-decline", command == Command::install     ? "/installtunnelservice"
                         : command == Command::uninstall ? "/uninstalltunnelservice"
                                                         : "/install");
  }
  // sc.exe queries fail as when access is refused ("[SC] OpenService FAILED 5:", in the sc.exe
  // language, exit code 5), also for services that do not exist.
  void fail_queries(bool failing = true) const {
    failing ? write("query-fail", "") : remove("query-fail");
  }
  // The same for the next `count` queries only (a passing failure), then they answer again.
  void fail_next_queries(int count) const {
    write("query-fail", std::to_string(count));
  }

  // The command fails with this exit code (and stderr text) before doing anything.
  void fail(Command command, int exit_code, const std::string& stderr_text = {}) const {
    write(key(command, ".exit"), std::to_string(exit_code));
    if (!stderr_text.empty()) write(key(command, ".stderr"), stderr_text);
  }
  // The command prints exactly this in place of its normal output (it still does its work).
  void set_stdout(Command command, const std::string& text) const {
    write(key(command, ".stdout"), text);
  }
  void set_stderr(Command command, const std::string& text) const {
    write(key(command, ".stderr"), text);
  }
  void reset(Command command) const {
    for (const char* suffix : {".exit", ".stdout", ".stderr"}) remove(key(command, suffix));
  }

  // The state newly installed services are in ("RUNNING" unless changed; a service whose file
  // does not parse is "STOPPED"), and each service's.
  void set_install_state(const std::string& state) const {
    write("install-state", state);
  }
  // New services answer the next `queries` sc.exe queries with START_PENDING, then reach their
  // state whatever happened meanwhile; 0 starts them at once again. While starting, an uninstall
  // only marks a service for deletion: it goes once it is stopped, a running one stays.
  void start_slowly(int queries) const {
    write("start-pending", std::to_string(queries));
  }
  // New services stay START_PENDING until release_start.
  void hold_start() const {
    write("start-pending", "hold");
  }
  // Ends a held start at the next query: the service reaches `state` (one marked for deletion
  // that stops is gone then).
  void release_start(std::string_view service, const std::string& state) const {
    std::ofstream(service_dir(service) / "release", std::ios::binary) << state << "\n";
  }
  // The service is removed outside the program.
  void remove_service(std::string_view service) const {
    fs::remove_all(service_dir(service));
  }
  bool service_installed(std::string_view service) const {
    return fs::exists(service_dir(service) / "service");
  }
  bool service_marked_for_deletion(std::string_view service) const {
    return fs::exists(service_dir(service) / "marked");
  }
  std::optional<std::string> service_state(std::string_view service) const {
    std::ifstream in(service_dir(service) / "status");
    std::string state;
    if (!in || !std::getline(in, state)) return std::nullopt;
    return state;
  }
  void set_service_state(std::string_view service, const std::string& state) const {
    std::ofstream(service_dir(service) / "status", std::ios::binary) << state << "\n";
  }

  // The invocation log, oldest first; optionally only one program's starts.
  std::vector<Invocation> invocations(std::string_view program = {}) const {
    std::vector<Invocation> result;
    std::ifstream in(state_dir() / "invocations.log", std::ios::binary);
    std::string row;
    while (std::getline(in, row)) {
      std::vector<std::string> fields = split_fields(row);
      if (fields.size() < 3) continue;
      Invocation entry{fields[0], fields[1] == "1", fields[2],
                       std::vector<std::string>(fields.begin() + 3, fields.end())};
      if (program.empty() || entry.program == program) result.push_back(std::move(entry));
    }
    return result;
  }
  void clear_invocations() const {
    remove("invocations.log");
  }

  // The tunnel service name of a tunnel.
  static std::string service_name(std::string_view tunnel) {
    return "WireGuardTunnel$" + std::string(tunnel);
  }

 private:
  static std::string refusal_text(Refusal how) {
    switch (how) {
      case Refusal::access_denied:
        return "";
      case Refusal::access_denied_zh:
        return "zh";
      case Refusal::elevation_required:
        return "740";
    }
    return "";
  }
  static std::string key(Command command, std::string_view suffix) {
    return std::string(command_key(command)) + std::string(suffix);
  }
  static void copy_simulator(const fs::path& to) {
    fs::copy_file(simulator(), to, fs::copy_options::overwrite_existing);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(state_dir() / name, std::ios::binary) << text;
  }
  void remove(const std::string& name) const {
    std::error_code ec;
    fs::remove(state_dir() / name, ec);
  }
  fs::path service_dir(std::string_view service) const {
    std::string lowered(service);
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return state_dir() / "services" / lowered;
  }
  // Tab-separated fields with \\ \t \n \r escapes.
  static std::vector<std::string> split_fields(std::string_view row) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < row.size(); ++i) {
      const char c = row[i];
      if (c == '\t') {
        fields.emplace_back();
      } else if (c == '\\' && i + 1 < row.size()) {
        const char next = row[++i];
        fields.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      } else {
        fields.back() += c;
      }
    }
    return fields;
  }

  fs::path base_;
  fs::path root_;
  std::vector<std::pair<std::string, std::optional<platform::OsString>>> saved_;
};

}  // namespace qn::wgsim
