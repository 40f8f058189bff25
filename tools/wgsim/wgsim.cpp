// wgsim: a stand-in for WireGuard for Windows' programs (wireguard.exe, wg.exe, the installer)
// and for the Windows programs sc.exe and powershell.exe, so that the backend can be driven
// against real child processes. One binary; it acts by the name it is started under.
// All state lives in the folder named by WGSIM_STATE (see README.md for the layout).

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json_escape/json_escape.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace fs = std::filesystem;

namespace {

// Each tunnel's service name is this prefix plus the tunnel name; install, uninstall and wg show
// build it, and advance_start strips it off again to name the tunnel in log lines.
constexpr std::string_view SERVICE_PREFIX = "WireGuardTunnel$";
// These texts are printed verbatim so that the backend's matching of real error output can be
// exercised; the Chinese form is chosen by a refusal switch whose content is "zh".
constexpr std::string_view ACCESS_DENIED = "Access is denied.";
constexpr std::string_view ACCESS_DENIED_ZH = "拒绝访问。";
constexpr std::string_view ELEVATION_REQUIRED = "The requested operation requires elevation.";
constexpr std::string_view NO_SUCH_SERVICE =
    "The specified service does not exist as an installed service.";
constexpr std::string_view FILE_NOT_FOUND = "The system cannot find the file specified.";
constexpr std::string_view USER_CANCELLED = "The operation was canceled by the user.";

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string lower_ascii(std::string_view text) {
  // The cast to unsigned char keeps bytes above 0x7F, as in UTF-8 text, from reaching tolower as
  // negative values; in the default C locale only A-Z change.
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only space, tab, CR and LF count as blanks; an all-blank text gives an empty string because
// begin meets end.
std::string trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Building the path from a u8string makes the bytes read as UTF-8 on Windows too, where a plain
// std::string is taken in the active code page; path_text reverses it.
fs::path u8path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Windows console programs end their lines with CR LF.
void line(std::string_view text) {
  std::cout << text << "\r\n";
}
void err_line(std::string_view text) {
  std::cerr << text << "\r\n";
}

// Splits the arguments part of a command line as CommandLineToArgvW does: blanks and tabs
// separate; 2n backslashes before a quote give n backslashes and toggle quoting, 2n+1 give n
// backslashes and a literal quote; other backslashes are literal; "" inside quotes is one quote.
std::vector<std::string> split_command_line_args(std::string_view text) {
  // Example: a "b c" d\"e gives three arguments: a, then b c, then d"e.
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      const char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && text[i] == '\\') ++slashes, ++i;
        if (i < n && text[i] == '"') {
          // Four backslashes and a quote give two backslashes and leave the quote unconsumed, so
          // the next pass toggles quoting; three give one backslash and a literal quote, consumed
          // here.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Only inside quotes does "" give a literal quote; outside, the two quotes toggle quoting
        // twice and add nothing.
        if (quoted && i + 1 < n && text[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// ---------------------------------------------------------------------------------------------
// Platform: arguments, environment, own path, hidden elevated child

#ifdef _WIN32
std::string narrow(std::wstring_view wide) {
  // Two calls: the first sizes the UTF-8 output, the second fills it; an empty input returns
  // before any call with a zero length.
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The program name ends at the next quote when it starts with one, else at the first blank.
std::vector<std::string> process_args(int, char**) {
  // Arguments come from the wide command line converted to UTF-8, so non-ASCII arguments survive
  // whatever code page the narrow argv would use; argc and argv go unused here.
  const std::string line_text = narrow(GetCommandLineW());
  size_t i = 0;
  std::string program;
  // A quoted program name ends at the next quote with no escape rules, e.g. "C:\a b\sc.exe" query
  // x gives the program C:\a b\sc.exe and the arguments query and x; with no closing quote the
  // whole rest is the program and no arguments follow.
  if (!line_text.empty() && line_text[0] == '"') {
    const size_t close = line_text.find('"', 1);
    program = line_text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    i = close == std::string::npos ? line_text.size() : close + 1;
  } else {
    while (i < line_text.size() && line_text[i] != ' ' && line_text[i] != '\t') ++i;
    program = line_text.substr(0, i);
  }
  std::vector<std::string> args{program};
  for (auto& arg : split_command_line_args(std::string_view(line_text).substr(i)))
    args.push_back(std::move(arg));
  return args;
}

std::optional<std::string> env(const char* name) {
  // The variable is looked up in its wide form, so non-ASCII values come back as UTF-8.
  const wchar_t* value = _wgetenv(widen(name).c_str());
  if (!value) return std::nullopt;
  return narrow(value);
}

fs::path self_exe() {
  // 32768 wide characters is the longest extended-length path; the returned size, without the
  // terminator, trims the buffer.
  std::wstring buffer(32768, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(size);
  return fs::path(buffer);
}

// Starts the program hidden with WGSIM_ELEVATED=1, output discarded, and waits for it.
// The argument text is passed on as the rest of the command line, as Start-Process does.
std::optional<int> run_elevated(const std::string& program, const std::string& arg_text) {
  // Set in this process's own environment, where it stays; CreateProcessW with a null environment
  // passes the current one on, so the child sees WGSIM_ELEVATED=1.
  SetEnvironmentVariableW(L"WGSIM_ELEVATED", L"1");
  std::wstring command = L"\"" + widen(program) + L"\"";
  if (!arg_text.empty()) command += L" " + widen(arg_text);
  // The NUL handle must be inheritable, and handles inherited, for the child to get it as its
  // standard handles; this process closes its own copy once the child exists.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_device =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = startup.hStdOutput = startup.hStdError = null_device;
  PROCESS_INFORMATION process{};
  const std::wstring application = widen(program);
  // The program is also named as the application, so no search path is consulted; the command
  // buffer is passed writable because CreateProcessW may modify it.
  const BOOL started = CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  CloseHandle(null_device);
  if (!started) return std::nullopt;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
#else
std::vector<std::string> process_args(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

fs::path self_exe() {
  std::error_code ec;
  // The own path comes from the /proc symlink; on failure the path is empty, and the installer's
  // copy of itself then fails.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

std::optional<int> run_elevated(const std::string& program, const std::string& arg_text) {
  std::vector<std::string> args{program};
  // The argument text is split by the Windows rule, so both platforms give the child the same
  // argument list for the same text.
  for (auto& arg : split_command_line_args(arg_text)) args.push_back(std::move(arg));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_text;
  for (char** entry = environ; *entry; ++entry) {
    // Any inherited WGSIM_ELEVATED is dropped so that the single entry appended below decides.
    if (std::string_view(*entry).starts_with("WGSIM_ELEVATED=")) continue;
    env_text.emplace_back(*entry);
  }
  env_text.emplace_back("WGSIM_ELEVATED=1");
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null, as the Windows branch does with NUL.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // The path is used as given, with no search path; a failed spawn returns nothing, which
  // powershell_main reports as a missing file.
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  // waitpid is retried when a signal interrupts it; any other error gives nothing.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A child ended by a signal has no exit status and reports -1.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}
#endif

// ---------------------------------------------------------------------------------------------
// State folder

struct State {
  // The folder holds every switch and record file; each read goes to disk afresh, so a test can
  // change switches between runs.
  fs::path dir;
  // True only when WGSIM_ELEVATED is exactly "1"; an elevated run passes every refusal.
  bool elevated = false;

  fs::path file(std::string_view name) const { return dir / u8path(std::string(name)); }
  bool has(std::string_view name) const {
    std::error_code ec;
    return fs::exists(file(name), ec);
  }
  // A missing or unreadable file gives nothing, an empty one an empty string; several switches
  // treat the empty string as a setting of its own (query-fail: every query fails; uac-decline:
  // every command is declined).
  std::optional<std::string> read(std::string_view name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The file is opened and closed per call in append mode, so each record is on disk when the call
  // returns.
  void append(std::string_view name, std::string_view text) const {
    std::ofstream out(file(name), std::ios::binary | std::ios::app);
    out << text;
  }
};

// A field escapes the backslash and what would end it or its row, in JSON's form.
std::string escape_field(std::string_view text) {
  // Tabs and line ends in arguments are escaped so that rows split at newlines and fields at tabs;
  // escaping the backslash as well keeps the escape reversible.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r')
      out += qn::testing::json::short_escape(c);
    else
      out += c;
  }
  return out;
}

// One line per start: program, elevated flag, argv[0], then each argument; tab-separated.
void record_invocation(const State& state, std::string_view program,
                       const std::vector<std::string>& argv) {
  // Example: `wg show q`, not elevated, gives the fields wg.exe, 0, wg, show and q separated by
  // tabs.
  std::string entry = std::string(program) + '\t' + (state.elevated ? "1" : "0");
  for (const auto& arg : argv) entry += '\t' + escape_field(arg);
  entry += '\n';
  state.append("invocations.log", entry);
}

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The fraction of the current second in microseconds, printed with six digits after the UTC time
  // of day, the form of the header lines wireguard_dumplog prints.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  char buffer[64] = {};
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", std::gmtime(&seconds));
  char full[80] = {};
  std::snprintf(full, sizeof full, "%s.%06lld", buffer, static_cast<long long>(micros));
  return full;
}

void log_event(const State& state, std::string_view text) {
  // Events go to manager.log, which wireguard_dumplog replays after its own header lines.
  state.append("manager.log", timestamp() + ": " + std::string(text) + "\n");
}

// Scenario overrides of one command: <key>.exit, <key>.stdout, <key>.stderr.
struct Override {
  // Each field is set only when its file <key>.exit, <key>.stdout or <key>.stderr exists.
  std::optional<int> exit;
  std::optional<std::string> out;
  std::optional<std::string> err;
};

Override load_override(const State& state, std::string_view key) {
  Override o;
  if (auto text = state.read(std::string(key) + ".exit")) {
    try {
      o.exit = std::stoi(trim(*text));
    } catch (...) {
      // A text that is no number, an empty one included (std::stoi throws), counts as exit code 1.
      o.exit = 1;
    }
  }
  // The texts are read raw, trailing newlines included, and printed unchanged.
  o.out = state.read(std::string(key) + ".stdout");
  o.err = state.read(std::string(key) + ".stderr");
  return o;
}

// Prints the override's texts in place of the normal ones.
int finish(const Override& o, int code, const std::string& out, const std::string& err) {
  // Every command returns through here, so overrides apply the same way to all; an exit override
  // wins even when it is 0, which turns a failing command into a success.
  std::cout << (o.out ? *o.out : out);
  std::cerr << (o.err ? *o.err : err);
  std::cout.flush();
  std::cerr.flush();
  return o.exit ? *o.exit : code;
}

// A non-zero exit override makes the command fail before it does anything.
std::optional<int> forced_failure(const Override& o) {
  // Absent or 0: the command runs normally; otherwise it prints the override texts, or nothing,
  // and returns the code without touching any state.
  if (!o.exit || *o.exit == 0) return std::nullopt;
  return finish(o, *o.exit, "", "");
}

// The text goes to standard error and the code is the process's exit code.
struct Refusal {
  std::string text;
  int code;
};

// The refusal of a command that needs administrator rights, per the switch file's flavour.
std::optional<Refusal> refusal(const State& state, std::string_view switch_name) {
  // Each command names its own switch (require-admin, log-require-admin, wg-require-admin), so
  // refusals can be set per command.
  if (state.elevated) return std::nullopt;
  auto flavour = state.read(switch_name);
  if (!flavour) return std::nullopt;
  // "zh" gives the Chinese text with 5, "740" the elevation text with 740; any other content,
  // empty included, gives the English text with 5.
  const std::string kind = lower_ascii(trim(*flavour));
  if (kind == "zh") return Refusal{std::string(ACCESS_DENIED_ZH), 5};
  if (kind == "740") return Refusal{std::string(ELEVATION_REQUIRED), 740};
  return Refusal{std::string(ACCESS_DENIED), 5};
}

// ---------------------------------------------------------------------------------------------
// Services

// WireGuard for Windows' own rule for tunnel names: [a-zA-Z0-9_=+.-]{1,32}, no "." at either
// end, and not a device name Windows reserves (before any ".", case ignored).
bool valid_tunnel_name(std::string_view name) {
  // Length and end dots first: "a.b" passes, ".a" and a 33-character name fail.
  if (name.empty() || name.size() > 32 || name.front() == '.' || name.back() == '.') return false;
  const bool allowed = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=' || c == '+' ||
           c == '.' || c == '-';
  });
  if (!allowed) return false;
  // Only the part before the first dot is checked, lowercased: "Con.x" and "nul" fail, "console"
  // passes.
  const std::string device = lower_ascii(name.substr(0, name.find('.')));
  static constexpr std::string_view RESERVED_DEVICES[] = {"con", "prn", "aux", "nul"};
  if (std::find(std::begin(RESERVED_DEVICES), std::end(RESERVED_DEVICES), device) !=
      std::end(RESERVED_DEVICES))
    return false;
  // COM1-COM9 and LPT1-LPT9 are reserved as well; "com0" and "com10" pass.
  return !(device.size() == 4 && (device.starts_with("com") || device.starts_with("lpt")) &&
           device[3] >= '1' && device[3] <= '9');
}

// Service names are case-insensitive; anything that could leave the services folder is no
// service at all.
std::optional<fs::path> service_dir(const State& state, std::string_view service) {
  // Separators, colons, "." and ".." are refused so a name cannot reach outside the services
  // folder; lowercasing makes names that differ only in case share one folder.
  if (service.empty() || service.find_first_of("/\\:") != std::string_view::npos ||
      service == "." || service == "..")
    return std::nullopt;
  return state.dir / "services" / u8path(lower_ascii(service));
}

// A service is a folder holding "service" (metadata), "status" and "tunnel.conf", and at times
// "pending", "release" and "marked".
struct Service {
  std::string name;
  std::string status = "RUNNING";
  std::string config;  // the tunnel file as installed, without its private key
  long long installed_at = 0;
};

std::optional<Service> load_service(const State& state, std::string_view service) {
  auto dir = service_dir(state, service);
  if (!dir) return std::nullopt;
  std::ifstream meta(*dir / "service", std::ios::binary);
  // The metadata file alone makes a service exist; a folder without it counts as none.
  if (!meta) return std::nullopt;
  Service s;
  std::string row;
  while (std::getline(meta, row)) {
    row = trim(row);
    if (row.starts_with("name=")) s.name = row.substr(5);
    // 13 is the length of "installed_at="; atoll reads junk as 0. The config= row written by
    // install is not read back.
    if (row.starts_with("installed_at=")) s.installed_at = std::atoll(row.c_str() + 13);
  }
  std::ifstream status(*dir / "status", std::ios::binary);
  if (status) std::getline(status, s.status);
  s.status = trim(s.status);
  std::ifstream config(*dir / "tunnel.conf", std::ios::binary);
  std::ostringstream text;
  text << config.rdbuf();
  s.config = text.str();
  return s;
}

long long now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---------------------------------------------------------------------------------------------
// Tunnel configuration, as far as `wg show` reports it

struct Peer {
  std::string public_key, endpoint, allowed_ips, keepalive;
  bool preshared = false;
};

struct Tunnel {
  std::string private_key, listen_port;
  std::vector<Peer> peers;
};

// A lenient reading for wg show only; checking the file is parse_fault's work.
Tunnel parse_config(std::string_view text) {
  Tunnel t;
  std::string section;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    // Everything from '#' on is a comment.
    std::string row = trim(raw.substr(0, raw.find('#')));
    if (row.empty()) continue;
    if (row.front() == '[') {
      // Headers are compared lowercased; any other header leaves a section neither branch handles,
      // so its keys are skipped.
      section = lower_ascii(row);
      if (section == "[peer]") t.peers.emplace_back();
      continue;
    }
    const size_t eq = row.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = lower_ascii(trim(row.substr(0, eq)));
    const std::string value = trim(row.substr(eq + 1));
    if (section == "[interface]") {
      if (key == "privatekey") t.private_key = value;
      if (key == "listenport") t.listen_port = value;
    } else if (section == "[peer]") {
      Peer& p = t.peers.back();
      if (key == "publickey") p.public_key = value;
      if (key == "endpoint") p.endpoint = value;
      if (key == "allowedips") p.allowed_ips = value;
      // Only the presence of a preshared key is kept, since wg show hides its value.
      if (key == "presharedkey") p.preshared = true;
      if (key == "persistentkeepalive") p.keepalive = value;
    }
  }
  return t;
}

// 64-bit FNV-1a, the offset basis as default seed and the FNV prime as multiplier; the seed
// parameter lets fake_public_key draw several different hashes from one text.
std::uint64_t fnv1a(std::string_view text, std::uint64_t seed = 1469598103934665603ULL) {
  std::uint64_t h = seed;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// A stable stand-in for the interface's public key: 32 bytes derived from the private key.
std::string fake_public_key(std::string_view private_key) {
  // Four seeds give 32 bytes and a 33rd zero byte pads them to a multiple of 3, so 11 groups give
  // 44 base64 characters; the last is cut and "=" appended, the 43-plus-one form of a 32-byte key.
  // The same private key always gives the same result, so install and wg show agree.
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char bytes[33] = {};
  for (int block = 0; block < 4; ++block) {
    std::uint64_t h = fnv1a(private_key, 1469598103934665603ULL + static_cast<unsigned>(block));
    for (int i = 0; i < 8; ++i) bytes[block * 8 + i] = static_cast<unsigned char>(h >> (8 * i));
  }
  std::string out;
  for (int i = 0; i < 33; i += 3) {
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  out.resize(43);
  return out + "=";
}

std::string format_age(long long seconds) {
  // Largest units first, empty ones skipped, years of 365 days: 3661 gives "1 hour, 1 minute, 1
  // second ago"; 0 or less gives "Now".
  if (seconds <= 0) return "Now";
  struct Unit {
    long long size;
    const char* name;
  };
  static constexpr Unit UNITS[] = {
      {365LL * 86400, "year"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
  std::string out;
  for (const auto& unit : UNITS) {
    const long long count = seconds / unit.size;
    seconds %= unit.size;
    if (count == 0) continue;
    if (!out.empty()) out += ", ";
    out += std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
  }
  return out + " ago";
}

std::string format_bytes(std::uint64_t bytes) {
  char buffer[64] = {};
  // Below 1024 the exact count, else two decimals in the largest binary unit the value reaches:
  // 20194 gives "19.72 KiB".
  if (bytes < 1024ULL)
    std::snprintf(buffer, sizeof buffer, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1024ULL * 1024)
    std::snprintf(buffer, sizeof buffer, "%.2f KiB", bytes / 1024.0);
  else if (bytes < 1024ULL * 1024 * 1024)
    std::snprintf(buffer, sizeof buffer, "%.2f MiB", bytes / (1024.0 * 1024));
  else
    std::snprintf(buffer, sizeof buffer, "%.2f GiB", bytes / (1024.0 * 1024 * 1024));
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// The tunnel service's reading of its file, by the rules of WireGuard for Windows' parser: the
// first fault ends it with that parser's reason and the offending text.

// Go's %q of a text, as the reason quotes it.
std::string go_quoted(std::string_view text) {
  // Quotes and backslashes get a backslash, control bytes and DEL become \x and two hex digits (a
  // tab gives \x09), and every other byte, UTF-8 included, is copied.
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool all_digits(std::string_view text) {
  // An empty text is no number, so callers refuse empty values through this.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// net.ParseIP: dotted IPv4 (no leading zeros) or IPv6 text, without a zone.
bool parses_ipv4(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot - start);
    if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) return parts == 4;
    start = dot + 1;
  }
}

bool parses_ipv6(std::string_view text) {
  std::vector<std::string_view> groups;
  int elided = -1;
  size_t pos = 0;
  // A leading "::" is an elision before the first group.
  if (text.starts_with("::")) {
    elided = 0;
    pos = 2;
  }
  while (pos < text.size()) {
    const size_t colon = text.find(':', pos);
    const std::string_view group = text.substr(pos, colon - pos);
    // A dotted last group is an embedded IPv4 address and counts as two groups.
    if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
      if (!parses_ipv4(group)) return false;
      groups.push_back("v4a");
      groups.push_back("v4b");
      break;
    }
    if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        }))
      return false;
    groups.push_back(group);
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
    // A second colon marks the elision point; a second "::" fails, and so does a single colon at
    // the end.
    if (pos < text.size() && text[pos] == ':') {
      if (elided >= 0) return false;
      elided = static_cast<int>(groups.size());
      ++pos;
    } else if (pos == text.size()) {
      return false;
    }
  }
  // With an elision fewer than 8 groups are needed, without one exactly 8: "::1", "1::" and "::"
  // pass, "1:2:3" fails.
  return elided >= 0 ? groups.size() < 8 : groups.size() == 8;
}

bool parses_ip(std::string_view text) {
  return parses_ipv4(text) || parses_ipv6(text);
}

struct ParseFault {
  std::string why;
  std::string offender;
};

std::optional<ParseFault> check_ip_cidr(const std::string& text) {
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  // The offender is always the whole item, prefix included.
  if (!parses_ip(address)) return ParseFault{"Invalid IP address", text};
  if (slash == std::string::npos) return std::nullopt;
  const std::string prefix = text.substr(slash + 1);
  if (prefix.empty()) return std::nullopt;  // Go takes an empty prefix as none
  const bool v4 = parses_ipv4(address) || address.starts_with("::ffff:");
  if (!all_digits(prefix) || prefix.size() > 3 || std::stoi(prefix) > (v4 ? 32 : 128))
    return ParseFault{"Invalid network prefix length", text};
  return std::nullopt;
}

// strconv.Atoi's own error for a text that is no number.
std::optional<ParseFault> check_number(const std::string& text, int low, int high,
                                       const char* why) {
  // More than 9 digits counts as a syntax error, which keeps std::stoi within int; a sign is not a
  // digit either. The empty offender makes fault_text print this reason alone.
  if (!all_digits(text) || text.size() > 9)
    return ParseFault{"strconv.Atoi: parsing " + go_quoted(text) + ": invalid syntax", ""};
  const int value = std::stoi(text);
  // A number out of range carries its text as offender, e.g. an MTU of 500 gives "Invalid MTU"
  // with "500".
  if (value < low || value > high) return ParseFault{why, text};
  return std::nullopt;
}

std::optional<ParseFault> check_key(const std::string& text) {
  static constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // '=' counts as padding only in the last two places of a text whose length is a multiple of 4;
    // anywhere else it is an illegal byte.
    const bool pad = text[i] == '=' && i + 2 >= text.size() && text.size() % 4 == 0;
    if (pad) {
      ++padding;
      continue;
    }
    // The first illegal byte, or any byte after padding, reports its index.
    if (padding > 0 || ALPHABET.find(text[i]) == std::string_view::npos)
      return ParseFault{"Invalid key: illegal base64 data at input byte " + std::to_string(i),
                        text};
  }
  // A length that is no multiple of 4 reports where the incomplete last group starts: 43 valid
  // characters give byte 40.
  if (text.size() % 4 != 0)
    return ParseFault{"Invalid key: illegal base64 data at input byte " +
                          std::to_string(text.size() - text.size() % 4),
                      text};
  // Each 4 characters hold 3 bytes less the padding: 44 characters with one "=" give 33 - 1 = 32.
  if (text.size() / 4 * 3 - padding != 32)
    return ParseFault{"Keys must decode to exactly 32 bytes", text};
  return std::nullopt;
}

std::optional<ParseFault> check_endpoint(const std::string& text) {
  // Split at the last colon, so the colons of a bracketed IPv6 host stay in the host.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return ParseFault{"Missing port from endpoint", text};
  const std::string host = text.substr(0, colon);
  // ":51820" fails here with an empty host as offender.
  if (host.empty()) return ParseFault{"Invalid endpoint host", host};
  if (auto fault = check_number(text.substr(colon + 1), 0, 65535, "Invalid port")) return fault;
  const size_t host_colon = host.find(':');
  // A host with brackets, or with a colon after its first character, must be a bracketed IPv6
  // address; a hostname such as "vpn.example" or a bare IPv4 host is not checked further.
  if (host.front() == '[' || host.back() == ']' ||
      (host_colon != std::string::npos && host_colon > 0)) {
    const ParseFault brackets{"Brackets must contain an IPv6 address", host};
    if (host.size() <= 3 || host.front() != '[' || host.back() != ']' ||
        host_colon == std::string::npos)
      return brackets;
    size_t end = host.size() - 1;
    const size_t zone = host.rfind('%');
    // A zone after '%' is cut off: "[fe80::1%eth0]" checks "fe80::1".
    if (zone != std::string::npos && zone > 1) end = zone;
    if (!parses_ipv6(std::string_view(host).substr(1, end - 1))) return brackets;
  }
  return std::nullopt;
}

// Splits a list at commas; an empty item is a fault of the whole value.
std::optional<ParseFault> split_list(const std::string& value, std::vector<std::string>& items) {
  // Items are trimmed; "a,,b" and a trailing "a," both fail, naming the whole value.
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string item = trim(value.substr(start, comma - start));
    if (item.empty()) return ParseFault{"Two commas in a row", value};
    items.push_back(item);
    if (comma == std::string::npos) return std::nullopt;
    start = comma + 1;
  }
}

// The first fault of the tunnel file, or nothing when the tunnel service can use it.
std::optional<ParseFault> parse_fault(std::string_view text) {
  // Rows are read in order with comments and blanks dropped and headers compared
  // case-insensitively; the first fault ends the reading.
  enum class Section { none, interface_section, peer_section } section = Section::none;
  bool private_key = false;
  std::vector<bool> peer_keys;
  std::istringstream in{std::string(text)};
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string row = trim(raw.substr(0, raw.find('#')));
    if (row.empty()) continue;
    const std::string lower = lower_ascii(row);
    if (lower == "[interface]") {
      section = Section::interface_section;
      continue;
    }
    if (lower == "[peer]") {
      section = Section::peer_section;
      peer_keys.push_back(false);
      continue;
    }
    // A key before any section header.
    if (section == Section::none) return ParseFault{"Line must occur in a section", row};
    const size_t eq = row.find('=');
    if (eq == std::string::npos)
      return ParseFault{"Config key is missing an equals separator", row};
    // The key comes from the lowercased row, so key names ignore case; the value comes from the
    // original row, since keys in base64 depend on case.
    const std::string key = trim(lower.substr(0, eq));
    const std::string value = trim(row.substr(eq + 1));
    // "PrivateKey =" with nothing after it.
    if (value.empty()) return ParseFault{"Key must have a value", row};
    std::vector<std::string> items;
    std::optional<ParseFault> fault;
    if (section == Section::interface_section) {
      if (key == "privatekey") {
        fault = check_key(value);
        private_key = true;
      } else if (key == "listenport") {
        fault = check_number(value, 0, 65535, "Invalid port");
      } else if (key == "mtu") {
        fault = check_number(value, 576, 65535, "Invalid MTU");
      } else if (key == "address") {
        fault = split_list(value, items);
        // Items are checked in order while none has failed, so the first bad item is the one
        // reported.
        for (size_t i = 0; !fault && i < items.size(); ++i) fault = check_ip_cidr(items[i]);
      } else if (key == "dns") {
        // DNS items are only split, never checked.
        fault = split_list(value, items);  // an item that is no address is a search domain
      } else if (key == "table" || key == "preup" || key == "postup" || key == "predown" ||
                 key == "postdown") {
        // Read, and used only where WireGuard allows it.
      } else {
        // The offender is the key as lowercased.
        fault = ParseFault{"Invalid key for [Interface] section", key};
      }
    } else {
      if (key == "publickey") {
        fault = check_key(value);
        // A [Peer] header has always pushed an entry before this section is reached, so back()
        // exists.
        peer_keys.back() = true;
      } else if (key == "presharedkey") {
        fault = check_key(value);
      } else if (key == "allowedips") {
        fault = split_list(value, items);
        for (size_t i = 0; !fault && i < items.size(); ++i) fault = check_ip_cidr(items[i]);
      } else if (key == "persistentkeepalive") {
        // "off" turns keepalive off and needs no number.
        if (value != "off") fault = check_number(value, 0, 65535, "Invalid persistent keepalive");
      } else if (key == "endpoint") {
        fault = check_endpoint(value);
      } else {
        fault = ParseFault{"Invalid key for [Peer] section", key};
      }
    }
    if (fault) return fault;
  }
  // Checked only after the whole file: a private key anywhere in [Interface], and a public key in
  // each peer.
  if (!private_key) return ParseFault{"An interface must have a private key", "[none specified]"};
  for (const bool has_key : peer_keys) {
    if (!has_key) return ParseFault{"All peers must have public keys", "[none specified]"};
  }
  return std::nullopt;
}

// The reason as the tunnel service logs it: "why: \"offender\"" (Atoi's errors stand alone).
std::string fault_text(const ParseFault& fault) {
  // E.g. "Invalid port: \"70000\"" for a port out of range, but only "strconv.Atoi: parsing
  // \"abc\": invalid syntax" for one that is no number.
  return fault.offender.empty() && fault.why.starts_with("strconv.")
             ? fault.why
             : fault.why + ": " + go_quoted(fault.offender);
}

// ---------------------------------------------------------------------------------------------
// wireguard.exe

constexpr std::string_view VERSION_TEXT = "WireGuard/0.5.3 (Windows 10.0.19045; amd64)";

// Steps in order: refusal, exit override, name checks, reading the file, the existing service,
// then the service folder, its state and the log lines.
int wireguard_install(const State& state, const std::string& config_path) {
  if (auto denied = refusal(state, "require-admin")) {
    err_line(denied->text);
    return denied->code;
  }
  const Override o = load_override(state, "install");
  if (auto code = forced_failure(o)) return *code;

  const fs::path path = u8path(config_path);
  // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is the
  // base name.
  std::string base = config_path.substr(config_path.find_last_of("/\\") + 1);
  // "x.conf" names tunnel "x"; ".conf" alone is refused by the length check.
  if (base.size() <= 5 || !base.ends_with(".conf")) {
    return finish(o, 1, "", "Error: Path must end in either .conf.dpapi or .conf\r\n");
  }
  const std::string tunnel = base.substr(0, base.size() - 5);
  if (!valid_tunnel_name(tunnel)) {
    return finish(o, 1, "", "Error: Tunnel name is not valid\r\n");
  }
  std::ifstream in(path, std::ios::binary);
  // An unreadable file exits 2 with the system's not-found text.
  if (!in) return finish(o, 2, "", "Error: " + std::string(FILE_NOT_FOUND) + "\r\n");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string service = std::string(SERVICE_PREFIX) + tunnel;
  // As WireGuard's manager does over a service of the same name: one that is not stopped
  // (marked for deletion or not) is refused, a stopped one deleted and replaced.
  if (auto existing = load_service(state, service)) {
    // RUNNING and START_PENDING, marked for deletion or not, are refused; only STOPPED is
    // replaced.
    if (existing->status != "STOPPED")
      return finish(o, 1, "", "Error: Tunnel already installed and running\r\n");
    std::error_code ec;
    fs::remove_all(*service_dir(state, service), ec);
  }

  // Keep what `wg show` needs, never the private key.
  std::string kept;
  std::istringstream rows(text.str());
  std::string row;
  std::string key_digest;
  while (std::getline(rows, row)) {
    // The key is the text before the first '=', or the whole row when there is none; the private
    // key row is replaced by the derived key row that wg show reads back.
    const std::string key = lower_ascii(trim(row.substr(0, row.find('='))));
    if (key == "privatekey") {
      key_digest = fake_public_key(trim(row.substr(row.find('=') + 1)));
      kept += "PublicKeyOfInterface = " + key_digest + "\n";
      continue;
    }
    // Every other row, comments included, is kept verbatim.
    kept += row + "\n";
  }
  const fs::path dir = *service_dir(state, service);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The service reads its file as it starts. One it cannot read stops; it logs the reason
  // before it knows the tunnel's name, so those lines carry no "[name]".
  const auto fault = parse_fault(text.str());
  // The install-state switch names the state a good install reaches; missing or empty means
  // RUNNING, and a fault always makes it STOPPED.
  std::string initial = trim(state.read("install-state").value_or("RUNNING"));
  if (initial.empty()) initial = "RUNNING";
  if (fault) initial = "STOPPED";
  std::ofstream(dir / "service", std::ios::binary)
      << "name=" << service << "\nconfig=" << config_path << "\ninstalled_at=" << now_seconds()
      << "\n";
  // A slow start: START_PENDING for the next N queries, then the state it reaches.
  const std::string slow = trim(state.read("start-pending").value_or(""));
  // "hold" or 1 to 99999 queries; "0" or any other text means no slow start. With "2" the next two
  // sc queries answer START_PENDING.
  const bool pending =
      slow == "hold" || (all_digits(slow) && slow.size() < 6 && std::stoi(slow) > 0);
  if (pending) {
    std::ofstream(dir / "status", std::ios::binary) << "START_PENDING\n";
    // The count (or "hold") and the state to reach, which advance_start consumes.
    std::ofstream(dir / "pending", std::ios::binary) << slow << "\n" << initial << "\n";
  } else {
    std::ofstream(dir / "status", std::ios::binary) << initial << "\n";
  }
  std::ofstream(dir / "tunnel.conf", std::ios::binary) << kept;
  log_event(state, "[MGR] Installing tunnel service \"" + tunnel + "\" from " + config_path);
  if (fault) {
    log_event(state, "[TUN] Unable to load configuration from path: " + fault_text(*fault));
    log_event(state, "[TUN] Shutting down");
  } else if (initial == "STOPPED") {
    log_event(state, "[TUN] [" + tunnel + "] Starting " + std::string(VERSION_TEXT));
    log_event(state, "[TUN] [" + tunnel +
                         "] Unable to create network adapter: " + std::string(FILE_NOT_FOUND));
    log_event(state, "[TUN] [" + tunnel + "] Shutting down");
  } else {
    log_event(state, "[TUN] [" + tunnel + "] Starting " + std::string(VERSION_TEXT));
    log_event(state, "[TUN] [" + tunnel + "] Interface created");
    // During a slow start, advance_start logs "Startup complete" once the start ends in RUNNING.
    if (initial == "RUNNING" && !pending)
      log_event(state, "[TUN] [" + tunnel + "] Startup complete");
  }
  // Success is returned even for a file the service cannot use; that failure shows only in the
  // service state and the log.
  return finish(o, 0, "", "");
}

int wireguard_uninstall(const State& state, const std::string& tunnel) {
  if (auto denied = refusal(state, "require-admin")) {
    err_line(denied->text);
    return denied->code;
  }
  const Override o = load_override(state, "uninstall");
  if (auto code = forced_failure(o)) return *code;
  const std::string service = std::string(SERVICE_PREFIX) + tunnel;
  if (!valid_tunnel_name(tunnel) || !load_service(state, service)) {
    // An invalid name or a missing service exits 1060 with the no-such-service text.
    return finish(o, 1060, "", "Error: " + std::string(NO_SUCH_SERVICE) + "\r\n");
  }
  // As WireGuard does: the stop control, then the deletion. A service that is still starting
  // refuses the stop, so it is only marked for deletion and runs on once its start is over.
  const fs::path dir = *service_dir(state, service);
  std::error_code ec;
  if (load_service(state, service)->status == "START_PENDING") {
    // The marker lets advance_start delete the service once its start ends in STOPPED.
    std::ofstream(dir / "marked", std::ios::binary) << "\n";
    log_event(state, "[MGR] Tunnel service \"" + tunnel + "\" marked for deletion while starting");
    return finish(o, 0, "", "");
  }
  // Any other state is removed at once.
  fs::remove_all(dir, ec);
  log_event(state, "[TUN] [" + tunnel + "] Shutting down");
  log_event(state, "[MGR] Uninstalled tunnel service \"" + tunnel + "\"");
  return finish(o, 0, "", "");
}

// The log lives in a folder only administrators may read: the real program fails to open it.
int wireguard_dumplog(const State& state) {
  if (auto denied = refusal(state, "log-require-admin")) {
    // The refusal names the log file under ProgramFiles, or the default folder when unset, and
    // exits 1 without consulting the override.
    const fs::path log = u8path(env("ProgramFiles").value_or("C:\\Program Files")) / "WireGuard" /
                         "Data" / "log.bin";
    err_line("Error: open " + path_text(log) + ": " + denied->text);
    return 1;
  }
  const Override o = load_override(state, "dumplog");
  if (auto code = forced_failure(o)) return *code;
  // Two fixed header lines, then every manager.log row with CR LF endings.
  std::string out =
      "2024-01-01 00:00:00.000000: [MGR] Starting " + std::string(VERSION_TEXT) + "\r\n";
  out += "2024-01-01 00:00:00.000100: [MGR] Monitoring UI processes for changes\r\n";
  std::istringstream events(state.read("manager.log").value_or(""));
  std::string row;
  while (std::getline(events, row)) out += row + "\r\n";
  return finish(o, 0, out, "");
}

int wireguard_main(const State& state, const std::vector<std::string>& args) {
  // Switch names ignore case and each takes an exact number of arguments; anything else prints the
  // usage and exits 1.
  if (args.size() == 2 && lower_ascii(args[0]) == "/installtunnelservice")
    return wireguard_install(state, args[1]);
  if (args.size() == 2 && lower_ascii(args[0]) == "/uninstalltunnelservice")
    return wireguard_uninstall(state, args[1]);
  if (args.size() == 1 && lower_ascii(args[0]) == "/dumplog") return wireguard_dumplog(state);
  err_line(
      "Usage: wireguard.exe [/installtunnelservice CONFIG_PATH | /uninstalltunnelservice "
      "TUNNEL_NAME | /dumplog]");
  return 1;
}

// ---------------------------------------------------------------------------------------------
// wg.exe

int wg_show(const State& state, const std::string& tunnel) {
  // wg show has its own switch, wg-require-admin, apart from the installer's.
  if (auto denied = refusal(state, "wg-require-admin")) {
    err_line("Unable to access interface: " + denied->text);
    return 1;
  }
  const Override o = load_override(state, "show");
  if (auto code = forced_failure(o)) return *code;
  // An invalid name skips the lookup and is reported as a missing interface.
  auto service = valid_tunnel_name(tunnel)
                     ? load_service(state, std::string(SERVICE_PREFIX) + tunnel)
                     : std::nullopt;
  // START_PENDING and STOPPED services have no interface to show, like missing ones.
  if (!service || service->status != "RUNNING") {
    return finish(o, 1, "", "Unable to access interface: " + std::string(FILE_NOT_FOUND) + "\r\n");
  }
  const Tunnel t = parse_config(service->config);
  std::string interface_key;
  {
    std::istringstream rows(service->config);
    std::string row;
    while (std::getline(rows, row)) {
      // 23 is the length of "PublicKeyOfInterface = ".
      if (row.starts_with("PublicKeyOfInterface = ")) interface_key = trim(row.substr(23));
    }
  }
  // Clamped at 0 so a clock behind the install time gives no negative age.
  const long long age = std::max(0LL, now_seconds() - service->installed_at);
  // An unset or zero port gives a stable one from the tunnel's name, within 49152-65535.
  const std::string port = t.listen_port.empty() || t.listen_port == "0"
                               ? std::to_string(49152 + fnv1a(tunnel) % 16384)
                               : t.listen_port;
  std::string out;
  out += "interface: " + tunnel + "\r\n";
  out += "  public key: " + interface_key + "\r\n";
  out += "  private key: (hidden)\r\n";
  out += "  listening port: " + port + "\r\n";
  std::uint64_t index = 0;
  for (const auto& peer : t.peers) {
    ++index;
    out += "\r\n";
    out += "peer: " + peer.public_key + "\r\n";
    if (peer.preshared) out += "  preshared key: (hidden)\r\n";
    if (!peer.endpoint.empty()) out += "  endpoint: " + peer.endpoint + "\r\n";
    out += "  allowed ips: " + (peer.allowed_ips.empty() ? "(none)" : peer.allowed_ips) + "\r\n";
    // The handshake is always 3 to 100 seconds old, whatever the service's age.
    out += "  latest handshake: " + format_age(std::min<long long>(age, 97) + 3) + "\r\n";
    const auto seconds = static_cast<std::uint64_t>(age) + 1;
    // Counters grow with age and peer position: at age 0 the first peer shows 20194 bytes (19.72
    // KiB) received and 5268 bytes (5.14 KiB) sent.
    out += "  transfer: " + format_bytes(seconds * 18350ULL * index + 1844) + " received, " +
           format_bytes(seconds * 4120ULL * index + 1148) + " sent\r\n";
    // Keepalive is shown only when set and not 0.
    if (!peer.keepalive.empty() && peer.keepalive != "0")
      out += "  persistent keepalive: every " + peer.keepalive + " seconds\r\n";
  }
  return finish(o, 0, out, "");
}

int wg_main(const State& state, const std::vector<std::string>& args) {
  // Only "show <name>" is known, with "show" in that case.
  if (args.size() == 2 && args[0] == "show") return wg_show(state, args[1]);
  err_line("Usage: wg.exe show <interface>");
  return 1;
}

// ---------------------------------------------------------------------------------------------
// sc.exe

// A slowly starting service counts its queries down, then takes the state it reaches, whatever
// happened meanwhile. One marked for deletion is removed once it is stopped, as Windows does.
void advance_start(const State& state, const std::string& name) {
  // Only sc_query calls this, so a slow start is measured in queries, not time.
  const auto dir = service_dir(state, name);
  if (!dir) return;
  std::ifstream in(*dir / "pending", std::ios::binary);
  std::string count, reached;
  // Without a complete pending file there is nothing to advance.
  if (!in || !std::getline(in, count) || !std::getline(in, reached)) return;
  in.close();
  std::error_code ec;
  // A held start ends when the test releases it, with the state it names; the query that
  // follows the release answers that state.
  if (trim(count) == "hold") {
    std::ifstream release(*dir / "release", std::ios::binary);
    // The release file's first line names the state reached and replaces the one in the pending
    // file; without a release a held start stays pending.
    if (!release || !std::getline(release, reached)) return;
    release.close();
    fs::remove(*dir / "release", ec);
    // A released start ends with this call.
    count = "1";
  }
  // "2" leaves 1 and stays pending; "1" ends now and writes the state reached.
  const int left = std::atoi(count.c_str()) - 1;
  if (left > 0) {
    std::ofstream(*dir / "pending", std::ios::binary) << left << "\n" << reached << "\n";
    return;
  }
  fs::remove(*dir / "pending", ec);
  std::ofstream(*dir / "status", std::ios::binary) << reached << "\n";
  const std::string tunnel = name.substr(SERVICE_PREFIX.size());
  if (trim(reached) == "RUNNING") log_event(state, "[TUN] [" + tunnel + "] Startup complete");
  // A start that ends STOPPED while marked removes the service, as uninstall would have done.
  if (trim(reached) == "STOPPED" && fs::exists(*dir / "marked", ec)) {
    fs::remove_all(*dir, ec);
    log_event(state, "[TUN] [" + tunnel + "] Shutting down");
  }
}

// sc.exe's labels in the display language (`sc-language`: zh, de; else English) and in the
// console's code page: Chinese as GBK (936), German as ASCII. The state words stay English.
struct ScLabels {
  // Labels are padded to the column sc.exe aligns its values at.
  std::string_view type, state, win32_exit, service_exit, checkpoint, wait_hint, failed, no_service,
      access_denied;
};

const ScLabels& sc_labels(const State& state) {
  static const ScLabels ENGLISH{"TYPE               ",
                                "STATE              ",
                                "WIN32_EXIT_CODE    ",
                                "SERVICE_EXIT_CODE  ",
                                "CHECKPOINT         ",
                                "WAIT_HINT          ",
                                "FAILED",
                                NO_SUCH_SERVICE,
                                ACCESS_DENIED};
  // 类型 状态 检查点 等待提示 失败 "指定的服务未安装。" "拒绝访问。"
  static const ScLabels CHINESE{"\xc0\xe0\xd0\xcd               ",
                                "\xd7\xb4\xcc\xac               ",
                                "WIN32_EXIT_CODE    ",
                                "SERVICE_EXIT_CODE  ",
                                "\xbc\xec\xb2\xe9\xb5\xe3             ",
                                "\xb5\xc8\xb4\xfd\xcc\xe1\xca\xbe           ",
                                "\xca\xa7\xb0\xdc",
                                "\xd6\xb8\xb6\xa8\xb5\xc4\xb7\xfe\xce\xf1\xce\xb4\xb0\xb2\xd7\xb0"
                                "\xa1\xa3",
                                "\xbe\xdc\xbe\xf8\xb7\xc3\xce\xca\xa1\xa3"};
  static const ScLabels GERMAN{"TYP                ",
                               "STATUS             ",
                               "WIN32_EXITCODE     ",
                               "DIENST_EXITCODE    ",
                               "CHECKPOINT         ",
                               "WARTE_HINWEIS      ",
                               "FEHLER",
                               "Der angegebene Dienst ist kein installierter Dienst.",
                               "Zugriff verweigert"};
  // The switch is read on each call, so a test can change the language between runs.
  const std::string language = lower_ascii(trim(state.read("sc-language").value_or("")));
  if (language == "zh") return CHINESE;
  if (language == "de") return GERMAN;
  return ENGLISH;
}

// `query-fail` empty: every query fails; N: the next N do (a passing failure),
// then the switch is gone.
bool query_fails(const State& state) {
  const auto left = state.read("query-fail");
  if (!left) return false;
  const std::string count = trim(*left);
  // An empty or non-numeric count, or one of more than five digits, fails every query and leaves
  // the file in place.
  if (count.empty() || !all_digits(count) || count.size() > 5) return true;
  // "1" fails this query and removes the switch; "3" fails this one and leaves "2"; "0" removes
  // the switch and fails nothing.
  const int after = std::stoi(count) - 1;
  std::error_code ec;
  if (after <= 0)
    fs::remove(state.file("query-fail"), ec);
  else
    std::ofstream(state.file("query-fail"), std::ios::binary) << after << "\n";
  return after >= 0;
}

int sc_query(const State& state, const std::string& name) {
  // The override is taken first, so a forced failure does not use up a query-fail count.
  const Override o = load_override(state, "query");
  if (auto code = forced_failure(o)) return *code;
  const ScLabels& labels = sc_labels(state);
  if (query_fails(state)) {
    // The failure is printed on standard output with exit code 5, whatever service was asked for.
    std::string out = "[SC] OpenService " + std::string(labels.failed) + " 5:\r\n\r\n";
    return finish(o, 5, out + std::string(labels.access_denied) + "\r\n\r\n", "");
  }
  // The query answers the state the service had when it was asked; a released start has
  // ended before.
  if (auto dir = service_dir(state, name); dir && fs::exists(*dir / "release"))
    advance_start(state, name);
  auto service = load_service(state, name);
  // Advancing after the load makes this query report the state from before its own step.
  if (service) advance_start(state, name);
  if (!service) {
    std::string out =
        "[SC] EnumQueryServicesStatus:OpenService " + std::string(labels.failed) + " 1060:\r\n\r\n";
    out += std::string(labels.no_service) + "\r\n\r\n";
    return finish(o, 1060, out, "");
  }
  struct Known {
    const char* name;
    int number;
    const char* flags;
  };
  static constexpr Known STATES[] = {
      {"STOPPED", 1, "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)"},
      {"START_PENDING", 2, "(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)"},
      {"STOP_PENDING", 3, "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"},
      {"RUNNING", 4, "(STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)"},
  };
  // A status not in the table is shown as STOPPED.
  const Known* known = &STATES[0];
  for (const auto& k : STATES) {
    if (service->status == k.name) known = &k;
  }
  const auto field = [](std::string_view label, std::string_view value) {
    return "        " + std::string(label) + ": " + std::string(value) + "\r\n";
  };
  std::string out = "\r\n";
  out += "SERVICE_NAME: " + service->name + "\r\n";
  out += field(labels.type, "10  WIN32_OWN_PROCESS  ");
  out += field(labels.state, std::to_string(known->number) + "  " + known->name);
  out += "                                " + std::string(known->flags) + "\r\n";
  out += field(labels.win32_exit, "0  (0x0)");
  out += field(labels.service_exit, "0  (0x0)");
  out += field(labels.checkpoint, "0x0");
  out += field(labels.wait_hint, "0x0");
  return finish(o, 0, out, "");
}

int sc_main(const State& state, const std::vector<std::string>& args) {
  // Only "query <name>" is known, case ignored; anything else prints the usage on standard output
  // and exits 1.
  if (args.size() == 2 && lower_ascii(args[0]) == "query") return sc_query(state, args[1]);
  line("DESCRIPTION:");
  line("        SC is a command line program used for communicating with the");
  line("        Service Control Manager and services.");
  line("USAGE:");
  line("        sc <server> [command] [service name] <option1> <option2>...");
  return 1;
}

// ---------------------------------------------------------------------------------------------
// powershell.exe

struct ElevatedRequest {
  // The program and its arguments, taken from their quoted literals.
  std::string file;
  std::vector<std::string> items;
};

// Reads a single-quoted literal at pos ('' stands for one quote); advances pos past it.
std::optional<std::string> read_literal(std::string_view text, size_t& pos) {
  // 'it''s' gives it's; an unterminated literal gives nothing and leaves pos where it was.
  if (pos >= text.size() || text[pos] != '\'') return std::nullopt;
  std::string value;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    if (text[i] != '\'') {
      value += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\'') {
      value += '\'';
      ++i;
      continue;
    }
    pos = i + 1;
    return value;
  }
  return std::nullopt;
}

// pos moves only when the token matches.
bool expect(std::string_view text, size_t& pos, std::string_view token) {
  if (text.substr(pos, token.size()) != token) return false;
  pos += token.size();
  return true;
}

// Accepts exactly the backend's script:
// $p = Start-Process -FilePath '<file>' -ArgumentList @('<a>', '<b>') -Verb RunAs -Wait
//   -PassThru -WindowStyle Hidden; Write-Output $p.ExitCode
std::optional<ElevatedRequest> parse_script(std::string_view script) {
  // Single blanks exactly as shown, at least one argument ("@()" fails) and nothing after the last
  // token.
  ElevatedRequest request;
  size_t pos = 0;
  if (!expect(script, pos, "$p = Start-Process -FilePath ")) return std::nullopt;
  auto file = read_literal(script, pos);
  if (!file) return std::nullopt;
  request.file = *file;
  if (!expect(script, pos, " -ArgumentList @(")) return std::nullopt;
  while (true) {
    auto item = read_literal(script, pos);
    if (!item) return std::nullopt;
    request.items.push_back(*item);
    if (expect(script, pos, ", ")) continue;
    if (expect(script, pos, ")")) break;
    return std::nullopt;
  }
  if (!expect(script, pos,
              " -Verb RunAs -Wait -PassThru -WindowStyle Hidden; Write-Output $p.ExitCode"))
    return std::nullopt;
  if (pos != script.size()) return std::nullopt;
  return request;
}

// Builds the error record the script's caller sees, quoting at most the first 60 characters of the
// script.
std::string start_process_error(std::string_view reason, std::string_view script) {
  std::string out = "Start-Process : This command cannot be run due to the error: ";
  out += std::string(reason) + "\r\n";
  out += "At line:1 char:6\r\n";
  out += "+ " + std::string(script.substr(0, 60)) + " ...\r\n";
  out += "+      ~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~\r\n";
  out +=
      "    + CategoryInfo          : InvalidOperation: (:) [Start-Process], "
      "InvalidOperationException\r\n";
  out +=
      "    + FullyQualifiedErrorId : "
      "InvalidOperationException,Microsoft.PowerShell.Commands.StartProcessCommand\r\n";
  return out;
}

int powershell_main(const State& state, const std::vector<std::string>& args) {
  const Override o = load_override(state, "powershell");
  if (auto code = forced_failure(o)) return *code;
  // Everything after -Command is the script, joined by blanks as PowerShell does.
  std::optional<std::string> script;
  // -Command is matched ignoring case; all later arguments are the script.
  for (size_t i = 0; i < args.size(); ++i) {
    if (lower_ascii(args[i]) != "-command") continue;
    std::string joined;
    for (size_t j = i + 1; j < args.size(); ++j) joined += (j > i + 1 ? " " : "") + args[j];
    script = joined;
    break;
  }
  if (!script) return finish(o, 1, "", "wgsim powershell.exe: -Command is missing\r\n");
  auto request = parse_script(*script);
  if (!request) {
    return finish(o, 1, "",
                  "At line:1 char:1\r\n+ " + *script +
                      "\r\nwgsim powershell.exe: the script is not the elevated Start-Process "
                      "form\r\n    + CategoryInfo          : ParserError: (:) [], "
                      "ParentContainsErrorRecordException\r\n");
  }
  // The prompt declined: of every command, or of the one whose first argument the switch names.
  if (auto declined = state.read("uac-decline")) {
    const std::string only = lower_ascii(trim(*declined));
    // Compared with the first item, both lowercased: uac-decline holding "/installtunnelservice"
    // declines install calls only.
    if (only.empty() || (!request->items.empty() && lower_ascii(request->items[0]) == only))
      return finish(o, 1, "", start_process_error(USER_CANCELLED, *script));
  }
  // Start-Process hands the items on as one command line, joined by blanks.
  std::string arg_text;
  // Items are joined without quoting, so the child splits the text again by the command-line rule,
  // on either platform.
  for (size_t i = 0; i < request->items.size(); ++i) arg_text += (i ? " " : "") + request->items[i];
  auto code = run_elevated(request->file, arg_text);
  if (!code) return finish(o, 1, "", start_process_error(FILE_NOT_FOUND, *script));
  // Prints the child's exit code and exits 0, as Write-Output of $p.ExitCode does, even when the
  // child failed.
  return finish(o, 0, std::to_string(*code) + "\r\n", "");
}

// ---------------------------------------------------------------------------------------------
// wireguard-installer.exe

int installer_main(const State& state, const std::vector<std::string>& args) {
  if (auto denied = refusal(state, "require-admin")) {
    err_line(denied->text);
    return denied->code;
  }
  const Override o = load_override(state, "installer");
  if (auto code = forced_failure(o)) return *code;
  // Exactly these two arguments in this order, case included.
  if (args != std::vector<std::string>{"/install", "/silent"}) {
    return finish(o, 1, "", "Usage: wireguard-installer.exe /install /silent\r\n");
  }
  auto program_files = env("ProgramFiles");
  if (!program_files) return finish(o, 1, "", "ProgramFiles is not set\r\n");
  const fs::path target = u8path(*program_files) / "WireGuard";
  std::error_code ec;
  fs::create_directories(target, ec);
  const fs::path self = self_exe();
  for (const char* name : {"wireguard.exe", "wg.exe"}) {
    // Copying itself under both names makes later runs from the install folder dispatch to
    // wireguard_main and wg_main.
    fs::copy_file(self, target / name, fs::copy_options::overwrite_existing, ec);
    // A failed copy, an empty own path included, exits 1603 with the system's message.
    if (ec) return finish(o, 1603, "", "Installation failed: " + ec.message() + "\r\n");
  }
  log_event(state, "[MGR] Installed " + std::string(VERSION_TEXT) + " to " + path_text(target));
  return finish(o, 0, "", "");
}

// ---------------------------------------------------------------------------------------------

std::string program_name(const std::string& argv0) {
  // "C:\Tools\WG.EXE" gives "wg"; with no separator, npos + 1 wraps to 0 and the whole text is
  // used.
  std::string base = lower_ascii(argv0.substr(argv0.find_last_of("/\\") + 1));
  if (base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Binary mode keeps the CRT from turning each "\n" into "\r\n", so the "\r\n" written here reach
  // the pipe unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> all = process_args(argc, argv);
  const std::string name = program_name(all.empty() ? std::string() : all[0]);
  // Drops the program name; an empty list stays empty.
  const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());

  const auto state_dir = env("WGSIM_STATE");
  // Exit 2 when WGSIM_STATE is unset or empty.
  if (!state_dir || state_dir->empty()) {
    std::cerr << "wgsim: WGSIM_STATE must name the simulator's state folder\n";
    return 2;
  }
  State state{u8path(*state_dir), env("WGSIM_ELEVATED").value_or("") == "1"};
  std::error_code ec;
  // The folder is created so every later append has somewhere to write.
  fs::create_directories(state.dir, ec);

  // A prefix match, so a downloaded installer with extra text in its name still counts.
  const bool installer = name.starts_with("wireguard-installer");
  const std::string canonical = installer ? "wireguard-installer.exe" : name + ".exe";
  // Every start is recorded before dispatch, unknown names included.
  record_invocation(state, canonical, all);

  if (installer) return installer_main(state, args);
  if (name == "wireguard") return wireguard_main(state, args);
  if (name == "wg") return wg_main(state, args);
  if (name == "sc") return sc_main(state, args);
  if (name == "powershell") return powershell_main(state, args);
  // Any other name exits 2.
  std::cerr << "wgsim: start me as wireguard.exe, wg.exe, sc.exe, powershell.exe or "
               "wireguard-installer.exe (got \""
            << name << "\")\n";
  return 2;
}
