// The Windows backend driven against the wgsim stand-ins for WireGuard for
// Windows, sc.exe and powershell.exe.

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "support/oem_code_page.hpp"
#else
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>

#include "platform/os_string.hpp"
#include "platform/process.hpp"
#include "platform/pure/text.hpp"
#include "platform/signature.hpp"
#include "support/file_text.hpp"
#include "support/service_clock.hpp"
#include "wgsim_fixture.hpp"
#include "wireguard/desktop_backend.hpp"
#include "wireguard/powershell.hpp"
#include "wireguard/program_runner.hpp"
#include "wireguard/tunnel_file.hpp"
#include "wireguard/tunnel_status.hpp"

namespace qn {
namespace {

using test::read_text;
using wgsim::Command;
using wgsim::Invocation;
using wgsim::Refusal;
using wgsim::Sandbox;

// Keys in the form the material checks accept. PrivateKeyGoesIntoTheTunnelFileOnly searches every
// output for the private and preshared ones, so they must stay distinct from anything else the
// tests print.
constexpr std::string_view PRIVATE_KEY = "JjnJpaSRr9shJYNXVvzyrfOP8hEMlrcrGWP/XABE3SS=";
constexpr std::string_view PRESHARED_KEY = "Iz7fpYyEhHcS6RFXJTOQfcRnccKvAizqB2a0ItRPMeU=";
constexpr std::string_view SERVER_KEY = "s+rNM0M7MbUlI1EDLJs+ei56p3ONXezfDdbGJoCFPAY=";
constexpr std::string_view SECOND_SERVER_KEY = "FjZ6rLZ6SgF8jairlWgsyzkIY3gPcRTdoKDgxVZEx8Q=";

// A status read that worked and found the tunnel not running.
bool not_running(const std::expected<std::optional<TunnelStats>, AppError>& status) {
  // Only a read that succeeded and returned an empty optional counts. A failed query is an error,
  // so it gives false here and is never mistaken for a stopped tunnel.
  return status && !*status;
}

// Paths are compared as platform::display_path renders them, the same form the backend puts into
// messages, details and report fields. A native separator or encoding difference therefore cannot
// break an expectation.
std::string text(const std::filesystem::path& path) {
  return platform::display_path(path);
}

// One tunnel that passes validation: a single /32 address, a full-tunnel peer for both address
// families, MTU 1420 and keepalive 25. Tests change a copy of it to probe one rule at a time.
TunnelMaterial material() {
  TunnelMaterial m;
  m.endpoint = "203.0.113.7:51820";
  m.interface_config.private_key = std::string(PRIVATE_KEY);
  m.interface_config.addresses = {"10.7.0.2/32"};
  m.interface_config.dns_servers = {"1.1.1.1"};
  m.interface_config.mtu = 1420;
  PeerConfig peer;
  peer.public_key = std::string(SERVER_KEY);
  peer.preshared_key = std::string(PRESHARED_KEY);
  peer.allowed_ips = {"0.0.0.0/0", "::/0"};
  peer.persistent_keepalive = 25;
  m.peers = {peer};
  return m;
}

// The default name "Tokyo 1" is sanitised by the backend to "tokyo-1". Passing std::nullopt
// instead makes the backend derive the name from node_id, as
// ConnectNamesAndDisplayNameFallBackToNodeId checks.
ConnectTunnelRequest request(std::optional<std::string> tunnel_name = "Tokyo 1") {
  ConnectTunnelRequest r;
  r.node_id = "jp-tokyo-1";
  r.display_name = "Tokyo 1";
  r.tunnel_name = std::move(tunnel_name);
  r.material = material();
  return r;
}

// In the clock's pauses of 15 s the start is given up after 6 (90 s), the removal after 2 more.
using FakeTime = test::ServiceClock;
// 6 pauses × 15 s = 90 s, the default ServiceStartWait limit. The 2 removal pauses × 15 s = 30 s,
// the default removal_limit. Tests that count pauses add these two figures.
constexpr int START_PAUSES = 6;
constexpr int REMOVAL_PAUSES = 2;

// Records every file it is asked about, so tests can prove the installer was checked exactly once,
// or not at all when it is absent. When accepting, it delegates to UncheckedSignatureVerifier only
// to obtain a VerifiedFile.
class Verifier final : public platform::SignatureVerifier {
 public:
  explicit Verifier(bool accept) : accept_(accept) {}
  std::expected<platform::VerifiedFile, platform::IoError> verify(
      const std::filesystem::path& file) const override {
    // checked is mutable because verify is const. It is appended to before the decision, so
    // refused files are recorded too.
    checked.push_back(file);
    if (accept_) return platform::UncheckedSignatureVerifier().verify(file);
    // This text comes back unchanged as the details of installer_signature_invalid in
    // SilentInstallNeverRunsAnUnverifiedInstaller.
    return std::unexpected(platform::IoError::custom("no signature"));
  }
  mutable std::vector<std::filesystem::path> checked;

 private:
  bool accept_;
};

// Every test gets a fresh Sandbox and backend. sandbox is declared first, so it is built before
// the backend and destroyed after it.
class Backend : public ::testing::Test {
 protected:
#ifdef _WIN32
  // Backend.ChineseSystem names the code page of the system it needs.
  void SetUp() override {
    // Checked before each test on Windows, so a run under another console code page stops here
    // instead of failing later in the decoding expectations.
    test::assert_required_oem_code_page();
  }
#endif
  // Names of the programs run, in invocation order. Tests compare the whole list to prove a call
  // touched exactly these tools and nothing else.
  std::vector<std::string> programs() const {
    std::vector<std::string> names;
    for (const auto& run : sandbox.invocations()) names.push_back(run.program);
    return names;
  }
  // The path where the backend is expected to write a tunnel. name must already be the sanitised
  // tunnel name, for example "tokyo-1" and not "Tokyo 1".
  std::filesystem::path tunnel_file(std::string_view name) const {
    return sandbox.tunnels_dir() / (std::string(name) + ".conf");
  }

  Sandbox sandbox;
  WindowsWireGuardBackend backend;
};

// ---------------------------------------------------------------------------------------------
// Running programs

TEST_F(Backend, RunReturnsStdoutElseStderrElseNothing) {
  sandbox.install_wireguard();
  // Empty stdout and no stderr give an empty result rather than an error.
  sandbox.set_stdout(Command::dumplog, "");
  EXPECT_EQ(run_wireguard_command(sandbox.wireguard_exe(), {"/dumplog"}), "");
  // stdout is still empty, so the stderr text is returned, trimmed of the two leading blanks and
  // the CRLF.
  sandbox.set_stderr(Command::dumplog, "  only on stderr\r\n");
  EXPECT_EQ(run_wireguard_command(sandbox.wireguard_exe(), {"/dumplog"}), "only on stderr");
  // stderr is still set from before, yet a non-empty stdout wins: "\r\n out \r\n" trims to "out".
  sandbox.set_stdout(Command::dumplog, "\r\n out \r\n");
  EXPECT_EQ(run_wireguard_command(sandbox.wireguard_exe(), {"/dumplog"}), "out");
}

TEST_F(Backend, RunReportsNonZeroExit) {
  sandbox.install_wireguard();
  // The details quote each argument, show the exit code as Some(1) and give stderr trimmed but
  // otherwise as written. A non-zero exit is marked retryable.
  sandbox.fail(Command::dumplog, 1, "broken \"log\"\r\n");
  auto result = run_wireguard_command(sandbox.wireguard_exe(), {"/dumplog"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_command_failed");
  EXPECT_EQ(result.error().message, "WireGuard command " + text(sandbox.wireguard_exe()) +
                                        " returned a non-zero exit status.");
  EXPECT_EQ(result.error().details,
            "args=[\"/dumplog\"]\nexit_code=Some(1)\nstdout=\nstderr=broken \"log\"");
  EXPECT_TRUE(result.error().retryable);
}

// WireGuard is not installed, so the process cannot start. That is a start failure, not retryable,
// and it must not lead to an elevation attempt.
TEST_F(Backend, MissingProgramIsAStartFailureAndNeverElevated) {
  const std::vector<std::string> args{"/installtunnelservice", "x.conf"};
  auto result = run_elevated_wireguard_command(sandbox.wireguard_exe(), args);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_command_failed");
  EXPECT_EQ(result.error().message, "Failed to start " + text(sandbox.wireguard_exe()) + ".");
  ASSERT_TRUE(result.error().details);
  // File not found, or (Windows, no WireGuard folder at all) path not found.
  EXPECT_TRUE(result.error().details->ends_with(" (os error 2)") ||
              result.error().details->ends_with(" (os error 3)"))
      << *result.error().details;
  EXPECT_FALSE(result.error().retryable);
  EXPECT_TRUE(sandbox.invocations("powershell.exe").empty());
}

// Uninstalling a service that does not exist fails without a refusal. Only refusals are retried
// through PowerShell, so wireguard.exe is the single program run.
TEST_F(Backend, FailureOtherThanRefusalIsNotElevated) {
  sandbox.install_wireguard();
  auto result =
      run_elevated_wireguard_command(sandbox.wireguard_exe(), {"/uninstalltunnelservice", "none"});
  ASSERT_FALSE(result);  // no such service
  EXPECT_EQ(result.error().code, "wireguard_command_failed");
  EXPECT_EQ(programs(), std::vector<std::string>{"wireguard.exe"});
}

TEST_F(Backend, RefusedRunIsRetriedThroughRunAs) {
  sandbox.install_wireguard();
  // Both the English and the Chinese access-denied wording must be recognised as a refusal that
  // triggers elevation.
  for (const Refusal how : {Refusal::access_denied, Refusal::access_denied_zh}) {
    sandbox.require_admin(how);
    sandbox.clear_invocations();
    // A folder name with a blank and an apostrophe checks that the path reaches the elevated
    // program as one intact argument.
    const std::filesystem::path conf = sandbox.root() / "o'neil dir" / "t.conf";
    std::filesystem::create_directories(conf.parent_path());
    std::ofstream(conf) << "[Interface]\nPrivateKey = k\n";
    const std::vector<std::string> args{"/installtunnelservice", text(conf)};
    auto result = run_elevated_wireguard_command(sandbox.wireguard_exe(), args);
    ASSERT_TRUE(result) << result.error().details.value_or("");
    // An elevated run yields the exit code that the PowerShell script prints, here 0, instead of
    // the program's own output.
    EXPECT_EQ(*result, "0");

    const auto runs = sandbox.invocations();
    // Three runs: the direct attempt that was refused, PowerShell, and wireguard.exe started
    // elevated by PowerShell.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_FALSE(runs[0].elevated);
    EXPECT_EQ(runs[1].program, "powershell.exe");
    // PowerShell is started without a profile or prompts, and its script is exactly what
    // elevated_start_process_script builds for this program and these arguments.
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                      elevated_start_process_script(
                                                          text(sandbox.wireguard_exe()), args)}));
    // The blank and the quote in the path survive Start-Process's joining.
    EXPECT_TRUE(runs[2].elevated);
    EXPECT_EQ(runs[2].args, args);
    EXPECT_TRUE(sandbox.service_installed(Sandbox::service_name("t")));
    // The next language reuses the tunnel "t", so its service is removed here to let that install
    // start from nothing.
    ASSERT_TRUE(
        run_elevated_wireguard_command(sandbox.wireguard_exe(), {"/uninstalltunnelservice", "t"}));
  }
}

TEST_F(Backend, ElevationFailures) {
  sandbox.install_wireguard();
  sandbox.require_admin();
  const std::vector<std::string> args{"/uninstalltunnelservice", "tokyo"};
  // The leading part shared by every details string below. Only what follows it differs between
  // the failure kinds.
  const std::string arg_form = "args=[\"/uninstalltunnelservice\", \"tokyo\"]\n";

  // Declined prompt: PowerShell itself fails.
  sandbox.decline_uac();
  auto declined = run_elevated_wireguard_command(sandbox.wireguard_exe(), args);
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().code, "wireguard_elevation_failed");
  EXPECT_EQ(declined.error().message,
            "The elevated WireGuard command could not be started or was rejected.");
  EXPECT_TRUE(declined.error().details->starts_with(arg_form + "exit_code=Some(1)\nstdout=\n"
                                                               "stderr=Start-Process : "))
      << *declined.error().details;
  EXPECT_TRUE(declined.error().retryable);
  // Declining stays on until it is turned off, so it is reset before the next case.
  sandbox.decline_uac(false);

  // The elevated program fails: its code comes back through PowerShell's output.
  auto failed = run_elevated_wireguard_command(sandbox.wireguard_exe(), args);
  ASSERT_FALSE(failed);
  // The exit code, as this platform observes it, of uninstalling a tunnel that was never
  // installed. PowerShell prints it, and it appears twice: as elevated_exit_code and as stdout.
  const int no_service = wgsim::observed_exit_code(1060);
  EXPECT_EQ(failed.error().code, "wireguard_command_failed");
  EXPECT_EQ(failed.error().message, "Elevated WireGuard command " + text(sandbox.wireguard_exe()) +
                                        " returned a non-zero exit status.");
  EXPECT_EQ(failed.error().details, arg_form + "elevated_exit_code=" + std::to_string(no_service) +
                                        "\nstdout=" + std::to_string(no_service) + "\nstderr=");
  EXPECT_TRUE(failed.error().retryable);

  // PowerShell printing no number.
  sandbox.set_stdout(Command::powershell, "");
  auto silent = run_elevated_wireguard_command(sandbox.wireguard_exe(), args);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().details, arg_form + "elevated_exit_code=-1\nstdout=\nstderr=");
  // Restores the sandbox's normal PowerShell so the next case sees its own failure only.
  sandbox.reset(Command::powershell);

  // PowerShell exiting with its own error.
  sandbox.fail(Command::powershell, 2, "parse error");
  auto rejected = run_elevated_wireguard_command(sandbox.wireguard_exe(), args);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().code, "wireguard_elevation_failed");
  EXPECT_EQ(rejected.error().details, arg_form + "exit_code=Some(2)\nstdout=\nstderr=parse error");
  EXPECT_TRUE(rejected.error().retryable);
}

TEST_F(Backend, PowerShellNotFound) {
#ifdef _WIN32
  // On Windows a powershell.exe is always found, so the not-found branch can only be reached
  // elsewhere.
  GTEST_SKIP() << "Windows always finds a powershell.exe (its system folder; here the "
                  "stand-in beside the test, which is searched first)";
#endif
  sandbox.install_wireguard();
  sandbox.require_admin();
  // With PATH pointing at a folder that does not exist, the elevation cannot start at all. The
  // error is elevation_start_failed("program not found") and is not retryable.
  wgsim::set_env("PATH", "/nonexistent-qn-folder");  // the sandbox restores PATH
  auto result =
      run_elevated_wireguard_command(sandbox.wireguard_exe(), {"/uninstalltunnelservice", "x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::elevation_start_failed("program not found"));
  EXPECT_FALSE(result.error().retryable);
}

// ---------------------------------------------------------------------------------------------
// Health and install status

TEST_F(Backend, HealthNotesFollowWhatIsInstalled) {
  // The two fixed notes always come first. The notes about missing programs follow in the order
  // wireguard.exe, then wg.exe.
  const std::string fixed1 =
      "This backend shells out to the official WireGuard for Windows tunnel service.";
  const std::string fixed2 =
      "Real tunnel install/uninstall usually requires administrator rights on Windows.";
  const std::string no_wireguard = "wireguard.exe was not found under Program Files.";
  const std::string no_wg = "wg.exe was not found under Program Files.";

  BackendHealth health = backend.health();
  EXPECT_EQ(health.provider, "wireguard-windows-tunnel-service");
  EXPECT_TRUE(health.supported);
  EXPECT_TRUE(health.requires_admin);
  EXPECT_FALSE(health.ready);
  EXPECT_EQ(health.notes, (std::vector<std::string>{fixed1, fixed2, no_wireguard, no_wg}));
  EXPECT_EQ(health.wireguard_exe, text(sandbox.wireguard_exe()));
  EXPECT_EQ(health.wg_exe, text(sandbox.wg_exe()));
  // The app's configuration lives under LOCALAPPDATA in a VOVED/wireguard folder, reported even
  // while WireGuard is missing.
  EXPECT_EQ(health.config_root, text(sandbox.local_app_data() / "VOVED" / "wireguard"));

  sandbox.install_wireguard();
  // wireguard.exe without wg.exe is still not ready, and only the wg.exe note remains.
  std::filesystem::remove(sandbox.wg_exe());
  health = backend.health();
  EXPECT_FALSE(health.ready);
  EXPECT_EQ(health.notes, (std::vector<std::string>{fixed1, fixed2, no_wg}));

  sandbox.install_wireguard();
  health = backend.health();
  EXPECT_TRUE(health.ready);
  EXPECT_EQ(health.notes, (std::vector<std::string>{fixed1, fixed2}));
  // The DesktopBackend wrapper for Windows must report the same health as the backend it wraps.
  EXPECT_EQ(DesktopBackend::windows().health(), health);
}

TEST_F(Backend, InstallStatusFollowsWhatIsInstalled) {
  const std::optional<std::string> url = "https://cdn.example/wg.exe";
  WireGuardInstallStatus status = backend.install_status(url);
  EXPECT_FALSE(status.installed);
  EXPECT_FALSE(status.installer_cached);
  EXPECT_EQ(status.wireguard_exe, text(sandbox.wireguard_exe()));
  EXPECT_EQ(status.wg_exe, text(sandbox.wg_exe()));
  EXPECT_EQ(status.installer_path, text(sandbox.installer_path()));
  EXPECT_EQ(status.download_url, url);

  // wg.exe alone does not make an installation.
  std::filesystem::create_directories(sandbox.wireguard_dir());
  std::ofstream(sandbox.wg_exe()) << "x";
  EXPECT_FALSE(backend.install_status(url).installed);

  sandbox.install_wireguard();
  // The cached flag only needs something at the installer path, so a folder there sets it too.
  std::filesystem::create_directories(sandbox.installer_path());  // a folder counts too
  // The URL is passed through unchanged, including when it is absent.
  status = backend.install_status(std::nullopt);
  EXPECT_TRUE(status.installed);
  EXPECT_TRUE(status.installer_cached);
  EXPECT_EQ(status.download_url, std::nullopt);
}

TEST_F(Backend, UnresolvablePathsInHealthAndInstallStatus) {
  // Without ProgramFiles the single note replaces all the others. Every path, including
  // config_root, is reported absent while supported stays true.
  wgsim::set_env("ProgramFiles", std::nullopt);
  const BackendHealth health = backend.health();
  EXPECT_FALSE(health.ready);
  EXPECT_TRUE(health.supported);
  EXPECT_EQ(health.notes,
            std::vector<std::string>{
                "ProgramFiles is not available, so wireguard.exe cannot be discovered."});
  EXPECT_EQ(health.config_root, std::nullopt);
  EXPECT_EQ(health.wireguard_exe, std::nullopt);
  EXPECT_EQ(health.wg_exe, std::nullopt);

  const WireGuardInstallStatus status = backend.install_status("u");
  // Both flags are false, every path is absent and the given URL "u" is passed through.
  EXPECT_EQ(status,
            (WireGuardInstallStatus{false, std::nullopt, std::nullopt, false, std::nullopt, "u"}));
}

// ---------------------------------------------------------------------------------------------
// Silent install

TEST_F(Backend, SilentInstallWithoutInstallerStartsNothing) {
  Verifier verifier(true);
  // Without an installer file the call stops before verification: the verifier is never asked and
  // nothing is run.
  auto result = backend.install_wireguard(sandbox.installer_path(), verifier);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::wireguard_installer_missing());
  EXPECT_TRUE(verifier.checked.empty());
  EXPECT_TRUE(sandbox.invocations().empty());
}

TEST_F(Backend, SilentInstallRunsAVerifiedInstaller) {
  sandbox.place_installer();
  // The installer's direct run is refused first, so a successful install takes the elevated path.
  sandbox.require_admin();
  Verifier verifier(true);
  auto result = backend.install_wireguard(sandbox.installer_path(), verifier);
  ASSERT_TRUE(result) << result.error().details.value_or("");
  // The verifier is asked exactly once, about the very path that is then run.
  EXPECT_EQ(verifier.checked, std::vector<std::filesystem::path>{sandbox.installer_path()});
  EXPECT_TRUE(result->installed);
  EXPECT_TRUE(result->installer_cached);
  EXPECT_EQ(result->download_url, std::nullopt);
  const auto runs = sandbox.invocations("wireguard-installer.exe");
  // The refused direct run and the elevated one, which receives the silent-install arguments.
  ASSERT_EQ(runs.size(), 2u);  // refused directly, then elevated
  EXPECT_TRUE(runs[1].elevated);
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"/install", "/silent"}));
}

TEST_F(Backend, SilentInstallNeverRunsAnUnverifiedInstaller) {
  sandbox.place_installer();
  // A rejected signature stops everything before any run and leaves the downloaded installer in
  // place.
  Verifier verifier(false);
  auto result = backend.install_wireguard(sandbox.installer_path(), verifier);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "installer_signature_invalid");
  EXPECT_EQ(result.error().details, "no signature");
  EXPECT_FALSE(result.error().retryable);
  EXPECT_TRUE(sandbox.invocations().empty());
  EXPECT_TRUE(std::filesystem::exists(sandbox.installer_path()));
}

TEST_F(Backend, SilentInstallFailureIsReturnedUnchanged) {
  sandbox.place_installer();
  // An installer failure with exit code 3 keeps its generic command error, arguments and stderr,
  // and stays retryable.
  sandbox.fail(Command::installer, 3, "disk full");
  Verifier verifier(true);
  auto result = backend.install_wireguard(sandbox.installer_path(), verifier);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_command_failed");
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(result.error().details,
            "args=[\"/install\", \"/silent\"]\nexit_code=Some(3)\nstdout=\nstderr=disk full");
}

// ---------------------------------------------------------------------------------------------
// Connect

TEST_F(Backend, ConnectWritesPrivateFileAndInstallsService) {
  sandbox.install_wireguard();
  // A plain connect with no refusal and no slow start.
  auto tunnel = backend.connect(request());
  ASSERT_TRUE(tunnel) << tunnel.error().message << tunnel.error().details.value_or("");

  const auto file = tunnel_file("tokyo-1");
  EXPECT_EQ(tunnel->node_id, "jp-tokyo-1");
  EXPECT_EQ(tunnel->display_name, "Tokyo 1");
  // "Tokyo 1" becomes the tunnel "tokyo-1", and its service name is WireGuard's "WireGuardTunnel$"
  // prefix followed by that name.
  EXPECT_EQ(tunnel->tunnel_name, "tokyo-1");
  EXPECT_EQ(tunnel->service_name, "WireGuardTunnel$tokyo-1");
  EXPECT_EQ(tunnel->config_path, text(file));
  // connected is expected false even though stats, read from wg.exe show, carry the endpoint and
  // transfer figures.
  EXPECT_FALSE(tunnel->connected);
  ASSERT_TRUE(tunnel->stats);
  EXPECT_EQ(tunnel->stats->endpoint, "203.0.113.7:51820");
  EXPECT_TRUE(tunnel->stats->transfer);

  // The file's content is exactly what render_tunnel_file produces for the same material.
  EXPECT_EQ(read_text(file), render_tunnel_file(material()));
#ifndef _WIN32
  // Windows: the access list, which the platform suite reads back.
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the owner may read or write the file holding the private key.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  // The folders it made show nobody else which tunnels exist.
  for (auto folder = file.parent_path(); folder != sandbox.local_app_data();
       folder = folder.parent_path()) {
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700) << text(folder);
  }
#endif
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
  const auto installs = sandbox.invocations("wireguard.exe");
  ASSERT_EQ(installs.size(), 1u);
  // A single install run, given the tunnel file's path. Because it was not refused, PowerShell
  // never runs.
  EXPECT_EQ(installs[0].args, (std::vector<std::string>{"/installtunnelservice", text(file)}));
  EXPECT_TRUE(sandbox.invocations("powershell.exe").empty());

  // Status reads it back; disconnect removes both.
  auto status = backend.tunnel_status("tokyo-1");
  ASSERT_TRUE(status);
  ASSERT_TRUE(*status);
  EXPECT_EQ((*status)->endpoint, "203.0.113.7:51820");
  ASSERT_TRUE(backend.disconnect(tunnel->tunnel_name));
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(not_running(backend.tunnel_status("tokyo-1")));
}

TEST_F(Backend, ConnectNamesAndDisplayNameFallBackToNodeId) {
  sandbox.install_wireguard();
  ConnectTunnelRequest r = request(std::nullopt);
  // With no tunnel name the node id is used: "JP 1" becomes "qn-jp-1", lowercased, the blank
  // turned into a hyphen and "qn-" put in front. The display name falls back to "JP 1".
  r.node_id = "JP 1";
  r.display_name.reset();
  auto tunnel = backend.connect(r);
  ASSERT_TRUE(tunnel);
  EXPECT_EQ(tunnel->tunnel_name, "qn-jp-1");
  EXPECT_EQ(tunnel->display_name, "JP 1");
  EXPECT_TRUE(std::filesystem::exists(tunnel_file("qn-jp-1")));
}

TEST_F(Backend, ConnectPreconditionsFailBeforeAnythingIsTouched) {
  sandbox.install_wireguard();
  ConnectTunnelRequest without = request();
  // Without material the connect fails at once with missing_tunnel_material.
  without.material.reset();
  auto missing = backend.connect(without);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), errors::missing_tunnel_material());

  ConnectTunnelRequest injected = request();
  // A newline inside an allowed IP would add a line of its own to the file. It is refused, and
  // details names the exact member, the second allowed IP of the first peer.
  injected.material->peers[0].allowed_ips.back() = "::/0\nPostUp = powershell -c evil";
  auto invalid = backend.connect(injected);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().code, "tunnel_material_invalid");
  EXPECT_EQ(invalid.error().details, "peers[0].allowedIps[1]");

  // Validation comes before everything else: no program ran and not even the app's folder under
  // LOCALAPPDATA was created.
  EXPECT_TRUE(sandbox.invocations().empty());
  EXPECT_FALSE(std::filesystem::exists(sandbox.local_app_data() / "VOVED"));

  // Without LOCALAPPDATA the connect fails with local_app_data_missing_config, still before any
  // program runs.
  wgsim::set_env("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(backend.connect(request()).error(), errors::local_app_data_missing_config());
  EXPECT_TRUE(sandbox.invocations().empty());
}

TEST_F(Backend, ConnectReplacesAnExistingTunnelOfTheSameName) {
  sandbox.install_wireguard();
  ASSERT_TRUE(backend.connect(request()));
  sandbox.clear_invocations();
  // "tokyo-1" names the same tunnel as "Tokyo 1", so the second connect first uninstalls the old
  // service and then installs the new file.
  ConnectTunnelRequest again = request("tokyo-1");
  again.material->interface_config.addresses = {"10.7.0.9/32"};
  ASSERT_TRUE(backend.connect(again));
  const auto runs = sandbox.invocations("wireguard.exe");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/uninstalltunnelservice", "tokyo-1"}));
  EXPECT_EQ(runs[1].args[0], "/installtunnelservice");
  // The file now holds the new address, proving it was rewritten after the removal.
  EXPECT_NE(read_text(tunnel_file("tokyo-1")).find("Address = 10.7.0.9/32\n"), std::string::npos);
}

// WireGuard refuses to install over a service that is still there: nothing is written or
// installed then, and the removal's own error is the answer.
TEST_F(Backend, ConnectWritesNothingWhileTheOldServiceIsThere) {
  sandbox.install_wireguard();
  ASSERT_TRUE(backend.connect(request()));
  const std::string before = read_text(tunnel_file("tokyo-1"));
  ConnectTunnelRequest again = request();
  again.material->interface_config.addresses = {"10.7.0.9/32"};

  // When the old service cannot be uninstalled, the connect stops. The error is
  // tunnel_service_not_removed for the tunnel, with the uninstall's message and details joined by
  // a newline, and the old file stays untouched.
  sandbox.fail(Command::uninstall, 1, "in use");
  sandbox.clear_invocations();
  auto result = backend.connect(again);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            errors::tunnel_service_not_removed(
                TunnelRemoval::tunnel,
                "Uninstalling WireGuardTunnel$tokyo-1 failed: WireGuard command " +
                    text(sandbox.wireguard_exe()) +
                    " returned a non-zero exit status.\nargs=[\"/uninstalltunnelservice\", "
                    "\"tokyo-1\"]\nexit_code=Some(1)\nstdout=\nstderr=in use",
                true));
  EXPECT_EQ(read_text(tunnel_file("tokyo-1")), before);
  // Only the failed uninstall ran; no install was attempted.
  EXPECT_EQ(sandbox.invocations("wireguard.exe").size(), 1u);
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
}

TEST_F(Backend, ConnectWaitsForASlowStartThenReadsTheFigures) {
  sandbox.install_wireguard();
  // The first 3 status queries answer START_PENDING, so the connect pauses 3 times (45 s of test
  // time) before it sees RUNNING and reads the figures.
  sandbox.start_slowly(3);
  FakeTime time;
  auto slow = backend.connect(request(), time.wait());
  ASSERT_TRUE(slow) << slow.error().details.value_or("");
  EXPECT_EQ(time.pauses, 3);
  ASSERT_TRUE(slow->stats);
  EXPECT_EQ(slow->stats->endpoint, "203.0.113.7:51820");
  EXPECT_EQ(sandbox.service_state("WireGuardTunnel$tokyo-1"), "RUNNING");

  // The same with real time, as the controller waits.
  ASSERT_TRUE(backend.disconnect("tokyo-1"));
  // With real time and the default 250 ms interval, two pending queries cost about half a second.
  sandbox.start_slowly(2);
  ASSERT_TRUE(backend.connect(request()));

  // The defaults the controller uses: a query every 250 ms, giving up the start after 90 s and a
  // removal after 30 s.
  const ServiceStartWait defaults;
  EXPECT_EQ(defaults.interval, std::chrono::milliseconds(250));
  EXPECT_EQ(defaults.limit, std::chrono::seconds(90));
  EXPECT_EQ(defaults.removal_limit, std::chrono::seconds(30));
}

TEST_F(Backend, ConnectStatsWhenHidden) {
  sandbox.install_wireguard();
  // When wg.exe show is refused, stats are still returned: no endpoint, and texts saying the
  // tunnel runs but its figures need administrator access.
  sandbox.wg_require_admin();
  auto hidden = backend.connect(request("osaka"));
  ASSERT_TRUE(hidden);
  ASSERT_TRUE(hidden->stats);
  EXPECT_EQ(
      *hidden->stats,
      (TunnelStats{std::nullopt, "Connected. Detailed runtime stats require administrator access.",
                   "Unavailable while the desktop app is running without elevation.",
                   "WireGuard tunnel `osaka` is running, but `wg.exe show` needs administrator "
                   "access to read endpoint, handshake, and transfer counters."}));
}

TEST_F(Backend, ServiceThatNeverRunsIsRemovedWithItsFile) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  // reached is the state the service ends in, slow is the number of START_PENDING answers before
  // it, and logged is the tunnel's log line expected in the details.
  struct Case {
    std::string reached;
    int slow;
    std::string logged;
  };
  // A service that stops, whether at once or after 2 pending queries, is uninstalled and its file
  // deleted. The details carry the tunnel's log lines.
  for (const Case& c : {Case{"STOPPED", 0, "Unable to create network adapter"},
                        Case{"STOPPED", 2, "Unable to create network adapter"}}) {
    sandbox.set_install_state(c.reached);
    sandbox.start_slowly(c.slow);
    sandbox.clear_invocations();
    FakeTime time;
    auto failed = backend.connect(request(), time.wait());
    ASSERT_FALSE(failed) << c.reached;
    EXPECT_EQ(failed.error().code, "tunnel_service_start_failed");
    EXPECT_EQ(failed.error().message,
              "The WireGuard tunnel service did not start, so the tunnel was removed again.");
    EXPECT_FALSE(failed.error().retryable);
    ASSERT_TRUE(failed.error().details);
    EXPECT_NE(failed.error().details->find("[TUN] [tokyo-1] " + c.logged), std::string::npos)
        << *failed.error().details;
    // Lines of the manager that are not the tunnel's are left out of the details.
    EXPECT_EQ(failed.error().details->find("[MGR] Installing"), std::string::npos);
    EXPECT_FALSE(sandbox.service_installed(service)) << c.reached;
    EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1"))) << c.reached;
    // A stopped service is noticed at the query that sees it.
    EXPECT_EQ(time.pauses, c.slow) << c.reached;
    const auto runs = sandbox.invocations("wireguard.exe");
    // Three wireguard.exe runs: install, /dumplog for the details, and the uninstall.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].args, std::vector<std::string>{"/dumplog"});
    EXPECT_EQ(runs[2].args, (std::vector<std::string>{"/uninstalltunnelservice", "tokyo-1"}));
  }

  // A log that cannot be read says so in one line, in the program's own words.
  sandbox.set_install_state("STOPPED");
  sandbox.start_slowly(0);
  // The log file path that appears in the unreadable-log messages.
  const std::string log = text(sandbox.program_files() / "WireGuard" / "Data" / "log.bin");
  struct Unreadable {
    std::function<void()> arrange;
    std::string details;
  };
  // Each way the log cannot be read gives a one-line explanation. A failure's stderr lines are
  // joined with a blank ("first second"). A failure with no output falls back to the command's
  // message. A readable log without this tunnel's lines gives no details at all.
  const Unreadable logs[] = {
      {[&] { sandbox.log_require_admin(); },
       "The WireGuard log could not be read: Error: open " + log + ": Access is denied."},
      {[&] { sandbox.log_require_admin(Refusal::access_denied_zh); },
       "The WireGuard log could not be read: Error: open " + log + ": 拒绝访问。"},
      {[&] { sandbox.fail(Command::dumplog, 1, "first\r\nsecond\r\n"); },
       "The WireGuard log could not be read: first second"},
      {[&] { sandbox.fail(Command::dumplog, 1); },
       "The WireGuard log could not be read: WireGuard command " + text(sandbox.wireguard_exe()) +
           " returned a non-zero exit status."},
      // A readable log without the tunnel's lines gives nothing.
      {[&] { sandbox.set_stdout(Command::dumplog, "[MGR] [other] Shutting down\r\n"); }, ""},
  };
  for (const auto& unreadable : logs) {
    // Each case starts from a working /dumplog so that only its own arrangement applies.
    sandbox.reset(Command::dumplog);
    sandbox.log_allow_without_admin();
    unreadable.arrange();
    auto failed = backend.connect(request());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(),
              errors::tunnel_service_start_failed(
                  unreadable.details.empty() ? std::nullopt
                                             : std::optional<std::string>(unreadable.details)));
    EXPECT_FALSE(sandbox.service_installed(service));
  }
}

// sc.exe of a Chinese (labels in GBK) or German Windows: the same tunnel life.
TEST_F(Backend, ConnectStatusAndDisconnectInEveryLanguageOfScExe) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  // English: the other tests.
  for (const auto language : {wgsim::ScLanguage::chinese, wgsim::ScLanguage::german}) {
    // at is only the language's number, used to label failed expectations.
    const int at = static_cast<int>(language);
    sandbox.sc_language(language);
    sandbox.start_slowly(2);
    FakeTime time;
    auto tunnel = backend.connect(request(), time.wait());
    ASSERT_TRUE(tunnel) << at << ": " << tunnel.error().message;
    // The localised START_PENDING label must be recognised, or the wait would end early instead of
    // after 2 pauses.
    EXPECT_EQ(time.pauses, 2) << at;  // START_PENDING read as such
    ASSERT_TRUE(tunnel->stats) << at;
    EXPECT_EQ(tunnel->stats->endpoint, "203.0.113.7:51820") << at;

    auto status = backend.tunnel_status("tokyo-1");
    ASSERT_TRUE(status && *status) << at;
    EXPECT_EQ((*status)->endpoint, "203.0.113.7:51820") << at;
    // A localised STOPPED label must read as not running. The state is then restored so the
    // disconnect finds a running service.
    sandbox.set_service_state(service, "STOPPED");
    EXPECT_TRUE(not_running(backend.tunnel_status("tokyo-1"))) << at;
    sandbox.set_service_state(service, "RUNNING");

    ASSERT_TRUE(backend.disconnect("tokyo-1")) << at;
    EXPECT_FALSE(sandbox.service_installed(service)) << at;
    EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1"))) << at;
    // After the removal the query must map the localised "does not exist" answer to missing.
    EXPECT_EQ(tunnel_service_state("tokyo-1"), ServiceState::missing) << at;
    EXPECT_TRUE(not_running(backend.tunnel_status("tokyo-1"))) << at;
  }
}

// On a Chinese Windows, unelevated: the log cannot be read, the service is gone.
TEST_F(Backend, ChineseStartThatStopsLeavesNothing) {
  sandbox.install_wireguard();
  sandbox.sc_language(wgsim::ScLanguage::chinese);
  sandbox.log_require_admin(Refusal::access_denied_zh);
  sandbox.set_install_state("STOPPED");
  FakeTime time;
  auto failed = backend.connect(request(), time.wait());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "tunnel_service_start_failed");
  EXPECT_EQ(failed.error().details,
            "The WireGuard log could not be read: Error: open " +
                text(sandbox.program_files() / "WireGuard" / "Data" / "log.bin") + ": 拒绝访问。");
  // The stop is seen at the first query, so no pause is spent.
  EXPECT_EQ(time.pauses, 0);
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
  EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
}

// WireGuard's log is UTF-8 on every system and cuts a line at its byte limit, here inside the
// last character: the error shows that line in UTF-8, the cut character one U+FFFD (a Chinese
// system, Backend.ChineseSystem, would read the bytes as GBK otherwise).
TEST_F(Backend, FailedStartShowsALogLineCutInsideItsLastCharacter) {
  sandbox.install_wireguard();
  sandbox.set_install_state("STOPPED");
  // The tunnel's lines are kept with their timestamps. Only their CRLF endings become "\n" in the
  // details.
  const std::string refused = "2026-12-17 20:08:35.000001: [TUN] [tokyo-1] 拒绝访问。";
  const std::string failure =
      "2026-12-17 20:08:35.000002: [TUN] [tokyo-1] Unable to create network adapter: "
      "系统找不到指定的文";
  // The log cuts this three-byte character after 2 bytes (substr(0, 2)). The incomplete sequence
  // must decode as UTF-8 to a single U+FFFD rather than as console code-page text.
  const std::string last_character = "件";  // E4 BB B6
  sandbox.set_stdout(Command::dumplog,
                     refused + "\r\n" + failure + last_character.substr(0, 2) + "\r\n");
  auto failed = backend.connect(request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            errors::tunnel_service_start_failed(refused + "\n" + failure + "\uFFFD"));
}

// WireGuard's service stays START_PENDING while it resolves the endpoint and
// refuses the stop meanwhile: its uninstall only marks it for deletion, and it
// runs once its start is over.
TEST_F(Backend, StartPendingPastTheWait) {
  sandbox.install_wireguard();
  sandbox.sc_language(wgsim::ScLanguage::chinese);
  const std::string service = "WireGuardTunnel$tokyo-1";
  struct Case {
    int pending_queries;
    const char* outcome;  // "connected", "removed", "left"
    int pauses;
  };
  // With 6 pending answers the start ends inside the 6-pause wait. With 8, the wait gives up, the
  // first uninstall only marks the service, and the removal sees it running one pause later (7 in
  // all) and uninstalls again. With 10, both waits pass: 6 + 2 = 8 pauses.
  const Case cases[] = {
      // Within the wait: connected.
      {START_PAUSES, "connected", START_PAUSES},
      // Past it: running one query later, removed again, gone.
      {START_PAUSES + 2, "removed", START_PAUSES + 1},
      // Past the removal too: the error says it is left, until the next disconnect.
      {START_PAUSES + 1 + REMOVAL_PAUSES + 1, "left", START_PAUSES + REMOVAL_PAUSES},
  };
  for (const Case& c : cases) {
    sandbox.start_slowly(c.pending_queries);
    sandbox.clear_invocations();
    FakeTime time;
    auto result = backend.connect(request(), time.wait());
    EXPECT_EQ(time.pauses, c.pauses) << c.outcome;
    const std::string outcome = c.outcome;
    if (outcome == "connected") {
      ASSERT_TRUE(result) << result.error().details.value_or("");
      EXPECT_EQ(sandbox.service_state(service), "RUNNING");
      ASSERT_TRUE(backend.disconnect("tokyo-1"));
      continue;
    }
    ASSERT_FALSE(result) << outcome;
    // Counts only the uninstalls among the wireguard.exe runs, leaving out the install and
    // /dumplog.
    const auto uninstalls = [&] {
      int count = 0;
      for (const auto& run : sandbox.invocations("wireguard.exe"))
        count += run.args[0] == "/uninstalltunnelservice";
      return count;
    };
    if (outcome == "removed") {
      EXPECT_EQ(result.error().code, "tunnel_service_start_failed");
      EXPECT_EQ(uninstalls(), 2);  // marked while starting, removed once running
      EXPECT_FALSE(sandbox.service_installed(service));
      EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
      continue;
    }
    // The service outlasted the removal wait too. The error names its state, marks it retryable,
    // and the file is kept so a later disconnect can finish.
    EXPECT_EQ(result.error(), errors::tunnel_service_not_removed(
                                  TunnelRemoval::failed_start,
                                  service + " is still installed (START_PENDING) after its "
                                            "uninstall.",
                                  true));
    EXPECT_EQ(uninstalls(), 1);
    EXPECT_TRUE(sandbox.service_marked_for_deletion(service));
    EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));
    // Its start over, it runs marked for deletion; the next disconnect removes it.
    EXPECT_TRUE(backend.tunnel_status("tokyo-1"));
    EXPECT_EQ(sandbox.service_state(service), "RUNNING");
    ASSERT_TRUE(backend.disconnect("tokyo-1"));
    EXPECT_FALSE(sandbox.service_installed(service));
    EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
  }
}

// A start that never ends spends the whole start wait and the whole removal wait, 6 + 2 = 8
// pauses, and leaves the service marked for deletion.
TEST_F(Backend, StartThatNeverEndsIsLeftMarkedForDeletion) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  sandbox.set_install_state("START_PENDING");
  FakeTime time;
  auto hung = backend.connect(request(), time.wait());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().code, "tunnel_service_not_removed");
  EXPECT_EQ(time.pauses, START_PAUSES + REMOVAL_PAUSES);
  EXPECT_TRUE(sandbox.service_marked_for_deletion(service));
}

// sc.exe that fails now and then (access refused, a busy service manager): a failed query is
// asked again until the wait's end, and only a state that is not starting, a service gone or
// the end of the wait decides. What the details say is what happened.
TEST_F(Backend, FailedQueriesAreAskedAgainUntilTheWaitsEnd) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  const auto uninstalls = [&] {
    int count = 0;
    for (const auto& run : sandbox.invocations("wireguard.exe"))
      count += run.args[0] == "/uninstalltunnelservice";
    return count;
  };
  // The details that sc.exe's access-denied answer produces for a failed query. They are prefixed
  // with the service being queried.
  const std::string unread =
      "Querying " + service +
      " failed: WireGuard command sc.exe returned a non-zero exit status.\nargs=[\"query\", \"" +
      service +
      "\"]\nexit_code=Some(5)\nstdout=[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\nstderr=";

  // One failed query while the service starts: it still connects, nothing is uninstalled.
  sandbox.start_slowly(2);
  FakeTime once;
  // The query after the first pause fails and is simply asked again. With 2 pending answers plus 1
  // failed query the connect takes 3 pauses and uninstalls nothing.
  once.on_pause = [&] {
    if (once.pauses == 1) sandbox.fail_next_queries(1);
  };
  auto connected = backend.connect(request(), once.wait());
  ASSERT_TRUE(connected) << connected.error().details.value_or("");
  EXPECT_EQ(once.pauses, 3);
  EXPECT_EQ(uninstalls(), 0);
  EXPECT_EQ(sandbox.service_state(service), "RUNNING");
  ASSERT_TRUE(connected->stats);
  ASSERT_TRUE(backend.disconnect("tokyo-1"));

  // Failing until the end of the wait: the start is given up and undone; the uninstall that
  // ran and removed it is never said to have failed.
  struct Case {
    // A number of queries to fail from the first pause on, or 0 to fail every query from then on.
    int failing;  // queries that fail from the first pause on; 0: all of them
    std::optional<AppError> error;
    bool left;
  };
  const Case cases[] = {
      // Answering again after the wait: removed, and the details say why the start was not seen.
      {START_PAUSES, std::nullopt, false},
      // Failing throughout: the removal cannot be confirmed either.
      {0, errors::tunnel_service_not_removed(TunnelRemoval::failed_start, unread, true), true},
  };
  for (const Case& c : cases) {
    sandbox.fail_queries(false);
    sandbox.start_slowly(1);
    sandbox.clear_invocations();
    FakeTime time;
    time.on_pause = [&] {
      if (time.pauses != 1) return;
      // c.failing picks a limited number of failed queries, while 0 makes them fail until switched
      // off.
      c.failing ? sandbox.fail_next_queries(c.failing) : sandbox.fail_queries();
    };
    auto failed = backend.connect(request(), time.wait());
    ASSERT_FALSE(failed) << c.failing;
    EXPECT_EQ(uninstalls(), 1) << c.failing;
    EXPECT_FALSE(sandbox.service_installed(service)) << c.failing;
    if (c.error) {
      EXPECT_EQ(failed.error(), *c.error);
      EXPECT_EQ(time.pauses, START_PAUSES + REMOVAL_PAUSES);
      // The file is deleted only once the service is seen gone, which here never happens.
      EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));  // until it is seen gone
      continue;
    }
    EXPECT_EQ(failed.error().code, "tunnel_service_start_failed");
    ASSERT_TRUE(failed.error().details);
    EXPECT_TRUE(failed.error().details->ends_with("\n" + unread)) << *failed.error().details;
    // The uninstall itself succeeded, so no "Uninstalling … failed" text may appear.
    EXPECT_EQ(failed.error().details->find("Uninstalling"), std::string::npos);
    EXPECT_EQ(time.pauses, START_PAUSES);
    EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
  }
  sandbox.fail_queries(false);
  // Queries answer again, so this disconnect clears the service left by the last case.
  ASSERT_TRUE(backend.disconnect("tokyo-1"));

  // A removal asks again too: a marked service that stops is seen gone after a failed query.
  sandbox.hold_start();
  FakeTime held;
  ASSERT_FALSE(backend.connect(request(), held.wait()));
  sandbox.clear_invocations();
  FakeTime removal;
  // At the first pause the held start ends stopped and the next query fails. That failed query is
  // asked again, and the service is seen gone at the second pause.
  removal.on_pause = [&] {
    if (removal.pauses != 1) return;
    sandbox.release_start(service, "STOPPED");
    sandbox.fail_next_queries(1);
  };
  ASSERT_TRUE(backend.disconnect("tokyo-1", removal.wait()));
  EXPECT_EQ(removal.pauses, 2);
  // The disconnect ran its own single uninstall. Once the marked service is gone, it is not
  // uninstalled again.
  EXPECT_EQ(uninstalls(), 1);
  EXPECT_FALSE(sandbox.service_installed(service));
}

// A failed start whose uninstall fails or is declined at the prompt: the error
// says the tunnel is left, with the uninstall's own error; the service and its
// file stay until the next disconnect or connect of the node.
TEST_F(Backend, FailedStartThatCannotBeUndone) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  // Every uninstall failure's details begin with this text.
  const std::string prefix = "Uninstalling " + service + " failed: ";
  sandbox.set_install_state("STOPPED");
  // The service stops, so the connect tries to undo the install, and that uninstall fails.
  sandbox.fail(Command::uninstall, 1, "Error: in use\r\n");
  auto failed = backend.connect(request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "tunnel_service_not_removed");
  EXPECT_EQ(failed.error().message,
            errors::tunnel_service_not_removed(TunnelRemoval::failed_start, "", true).message);
  // retryable comes from the uninstall's error, not from the failed start.
  EXPECT_TRUE(failed.error().retryable);  // the uninstall's
  EXPECT_EQ(failed.error().details,
            prefix + "WireGuard command " + text(sandbox.wireguard_exe()) +
                " returned a non-zero exit status.\nargs=[\"/uninstalltunnelservice\", "
                "\"tokyo-1\"]\nexit_code=Some(1)\nstdout=\nstderr=Error: in use");
  EXPECT_TRUE(sandbox.service_installed(service));
  EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));
  // The next connect of the node removes it first.
  sandbox.reset(Command::uninstall);
  sandbox.set_install_state("RUNNING");
  ASSERT_TRUE(backend.connect(request()));
  ASSERT_TRUE(backend.disconnect("tokyo-1"));

  // Declined: the install was allowed at its prompt, the uninstall's is declined.
  sandbox.require_admin();
  sandbox.set_install_state("STOPPED");
  sandbox.start_slowly(2);
  FakeTime time;
  // The install's prompt comes before any pause and is accepted. From the first pause on every
  // prompt is declined, so the uninstall that undoes the stopped start is refused.
  time.on_pause = [&] { sandbox.decline_uac(); };
  auto declined = backend.connect(request(), time.wait());
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().code, "tunnel_service_not_removed");
  ASSERT_TRUE(declined.error().details);
  EXPECT_TRUE(
      declined.error().details->starts_with(prefix + errors::elevation_rejected("").message + "\n"))
      << *declined.error().details;
  EXPECT_NE(declined.error().details->find("The operation was canceled by the user."),
            std::string::npos);
  EXPECT_TRUE(sandbox.service_installed(service));
  EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));
  // The next disconnect, its prompt allowed, removes both.
  sandbox.decline_uac(false);
  ASSERT_TRUE(backend.disconnect("tokyo-1"));
  EXPECT_FALSE(sandbox.service_installed(service));
  EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
}

TEST_F(Backend, MaterialThatWireGuardRefusesIsNeverWritten) {
  sandbox.install_wireguard();
  struct Case {
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(TunnelMaterial&);
    std::string member;  // empty: accepted, written and running
  };
  const Case cases[] = {
      {[](TunnelMaterial& m) { m.peers[0].preshared_key = ""; }, ""},
      {[](TunnelMaterial& m) { m.interface_config.mtu = 0; }, ""},
      {[](TunnelMaterial& m) { m.interface_config.private_key += "\n"; }, ""},
      {[](TunnelMaterial& m) { m.peers[0].endpoint = " [2001:db8::7]:51820 "; }, ""},
      {[](TunnelMaterial& m) {
         m.interface_config.addresses = {" 10.7.0.2/32", "fd00::2 "};
       },
       ""},
      {[](TunnelMaterial& m) {
         m.peers[0].allowed_ips = {"0.0.0.0/0", "\t::/0"};
       },
       ""},
      {[](TunnelMaterial& m) { m.interface_config.addresses.clear(); }, "interface.addresses"},
      {[](TunnelMaterial& m) { m.interface_config.mtu = 500; }, "interface.mtu"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips.clear(); }, "peers[0].allowedIps"},
      {[](TunnelMaterial& m) { m.interface_config.private_key.pop_back(); },
       "interface.privateKey"},
      {[](TunnelMaterial& m) {
         // Sixty-four hex characters are refused as a public key; base64 is expected.
         m.peers[0].public_key = "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881";
       },
       "peers[0].publicKey"},
      {[](TunnelMaterial& m) { m.endpoint = ""; }, "endpoint"},
      {[](TunnelMaterial& m) { m.peers[0].endpoint = "203.0.113.7"; }, "peers[0].endpoint"},
      {[](TunnelMaterial& m) { m.interface_config.addresses = {"10.7.0.2/40"}; },
       "interface.addresses[0]"},
      {[](TunnelMaterial& m) { m.peers[0].allowed_ips[0] = "0.0.0.0/00"; },
       "peers[0].allowedIps[0]"},
      {[](TunnelMaterial& m) { m.peers[0].endpoint = "[fe80::1%eth0#x]:51820"; },
       "peers[0].endpoint"},
  };
  // Each case is independent: accepted tunnels are disconnected again, and refused ones must leave
  // no run and no file.
  for (const Case& c : cases) {
    sandbox.clear_invocations();
    ConnectTunnelRequest r = request();
    c.change(*r.material);
    auto result = backend.connect(r);
    if (c.member.empty()) {
      ASSERT_TRUE(result) << result.error().code << " " << result.error().details.value_or("");
      // The simulated service reads the file by WireGuard's rules and runs.
      EXPECT_EQ(sandbox.service_state("WireGuardTunnel$tokyo-1"), "RUNNING");
      EXPECT_EQ(read_text(tunnel_file("tokyo-1")), render_tunnel_file(*r.material));
      ASSERT_TRUE(backend.disconnect("tokyo-1"));
      continue;
    }
    ASSERT_FALSE(result) << c.member;
    EXPECT_EQ(result.error(), errors::tunnel_material_invalid(c.member));
    EXPECT_TRUE(sandbox.invocations().empty()) << c.member;
    EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1"))) << c.member;
  }
}

TEST_F(Backend, NamesAgreeAndAreOnesWireGuardAccepts) {
  sandbox.install_wireguard();
  // "Node " plus 40 x's becomes "node-" plus 27 x's, so a derived name is cut to 32 characters.
  const std::string long_name = "Node " + std::string(40, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {long_name, "node-" + std::string(27, 'x')},
      {"CON", "qn-con"},
      {"lpt1", "qn-lpt1"},
      {"jp_node-01", "jp_node-01"},
  };
  for (const auto& [given, name] : cases) {
    auto tunnel = backend.connect(request(given));
    ASSERT_TRUE(tunnel) << given << ": " << tunnel.error().details.value_or("");
    EXPECT_EQ(tunnel->tunnel_name, name);
    EXPECT_EQ(tunnel->service_name, Sandbox::service_name(name));
    EXPECT_EQ(tunnel->config_path, text(tunnel_file(name)));
    EXPECT_EQ(sandbox.service_state(tunnel->service_name), "RUNNING");
    auto status = backend.tunnel_status(tunnel->tunnel_name);
    ASSERT_TRUE(status && *status) << given;
    // Disconnect takes the given name and must sanitise it to the same tunnel.
    ASSERT_TRUE(backend.disconnect(given));
    EXPECT_FALSE(sandbox.service_installed(tunnel->service_name));
    EXPECT_FALSE(std::filesystem::exists(tunnel_file(name)));
  }
}

TEST_F(Backend, TwoPeersGiveTheFiguresOfTheLastOne) {
  sandbox.install_wireguard();
  ConnectTunnelRequest r = request();
  // A second peer with its own endpoint. The figures reported are expected to be the last peer's.
  PeerConfig second;
  second.public_key = std::string(SECOND_SERVER_KEY);
  second.allowed_ips = {"10.8.0.0/24"};
  second.endpoint = "198.51.100.9:51821";
  r.material->peers.push_back(second);
  auto tunnel = backend.connect(r);
  ASSERT_TRUE(tunnel) << tunnel.error().details.value_or("");
  ASSERT_TRUE(tunnel->stats);
  EXPECT_EQ(tunnel->stats->endpoint, "198.51.100.9:51821");
  // The transfer and handshake lines are searched only after the second peer's header, so a match
  // in the first peer's section does not count.
  const std::string& shown = *tunnel->stats->raw_show_output;
  const std::size_t last = shown.find("peer: " + std::string(SECOND_SERVER_KEY));
  ASSERT_NE(last, std::string::npos);
  EXPECT_NE(shown.find("  transfer: " + *tunnel->stats->transfer, last), std::string::npos);
  EXPECT_NE(shown.find("  latest handshake: " + *tunnel->stats->latest_handshake, last),
            std::string::npos);
}

TEST_F(Backend, ConnectRefusedAtThePromptKeepsTheFile) {
  sandbox.install_wireguard();
  sandbox.require_admin();
  // A declined prompt for the install keeps the written file but installs no service.
  sandbox.decline_uac();
  auto result = backend.connect(request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "wireguard_elevation_failed");
  EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
}

TEST_F(Backend, ConnectElevatesTheInstallWhenRefused) {
  sandbox.install_wireguard();
  // The Chinese refusal text is also recognised, so exactly one elevation through PowerShell
  // follows.
  sandbox.require_admin(Refusal::access_denied_zh);
  auto result = backend.connect(request());
  ASSERT_TRUE(result) << result.error().details.value_or("");
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
  EXPECT_EQ(sandbox.invocations("powershell.exe").size(), 1u);
}

TEST_F(Backend, ConnectFolderAndFileErrorsAreIoErrors) {
  sandbox.install_wireguard();
  std::filesystem::create_directories(sandbox.local_app_data());
  // A file where the app's folder belongs makes folder creation fail. That is reported as io_error
  // without details.
  std::ofstream(sandbox.local_app_data() / "VOVED") << "not a folder";
  auto folder = backend.connect(request());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "io_error");
  EXPECT_FALSE(folder.error().details);
  std::filesystem::remove(sandbox.local_app_data() / "VOVED");

  // A folder at the tunnel file's path makes the write fail before wireguard.exe is run.
  std::filesystem::create_directories(tunnel_file("tokyo-1") / "blocker");
  auto file = backend.connect(request());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, "io_error");
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());
}

TEST_F(Backend, PrivateKeyGoesIntoTheTunnelFileOnly) {
  sandbox.install_wireguard();
  // True if either the private or the preshared key appears in the text.
  const auto leaks = [](std::string_view where) {
    return where.find(PRIVATE_KEY) != std::string_view::npos ||
           where.find(PRESHARED_KEY) != std::string_view::npos;
  };
  const auto invocations_leak = [&] {
    for (const auto& run : sandbox.invocations()) {
      for (const auto& arg : run.args)
        if (leaks(arg)) return true;
    }
    return false;
  };

  // A wireguard.exe that fails and echoes the tunnel file.
  sandbox.fail(Command::install, 1, "bad config:\n" + render_tunnel_file(material()));
  auto failed = backend.connect(request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "wireguard_command_failed");
  EXPECT_FALSE(leaks(failed.error().message));
  ASSERT_TRUE(failed.error().details);
  EXPECT_FALSE(leaks(*failed.error().details)) << *failed.error().details;
  EXPECT_NE(failed.error().details->find("PrivateKey = (hidden)"), std::string::npos);
  EXPECT_FALSE(invocations_leak());

  sandbox.reset(Command::install);

  // A service log that quotes a line of the file.
  sandbox.set_install_state("STOPPED");
  // A log line quoting the key keeps its text, with the key replaced by "(hidden)".
  sandbox.set_stdout(Command::dumplog, "2026-01-01 00:00:00.000000: [TUN] Unable to load: \"" +
                                           std::string(PRIVATE_KEY) + "\"\r\n");
  auto stopped = backend.connect(request());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().details,
            "2026-01-01 00:00:00.000000: [TUN] Unable to load: \"(hidden)\"");
  sandbox.set_install_state("RUNNING");
  sandbox.reset(Command::dumplog);

  // With refusals on, the elevated path's PowerShell arguments are also searched for the keys.
  sandbox.require_admin();
  auto tunnel = backend.connect(request());
  ASSERT_TRUE(tunnel);
  for (const auto* field : {&tunnel->node_id, &tunnel->display_name, &tunnel->tunnel_name,
                            &tunnel->service_name, &tunnel->config_path})
    EXPECT_FALSE(leaks(*field));
  EXPECT_FALSE(leaks(tunnel->stats->raw_show_output.value_or("")));
  EXPECT_FALSE(invocations_leak());
  const DiagnosticsReport report = backend.collect_diagnostics("tokyo-1");
  EXPECT_FALSE(leaks(report.raw_show_output.value_or("")));
  EXPECT_FALSE(leaks(report.manager_log_excerpt.value_or("")));
  // The tunnel file is the one place the key is expected to be.
  EXPECT_TRUE(leaks(read_text(tunnel_file("tokyo-1"))));
}

// ---------------------------------------------------------------------------------------------
// Tunnel status

TEST_F(Backend, TunnelStatusOutcomes) {
  sandbox.install_wireguard();
  // No service: sc.exe fails, wg.exe is not run.
  EXPECT_TRUE(not_running(backend.tunnel_status("none")));
  EXPECT_EQ(programs(), std::vector<std::string>{"sc.exe"});
  EXPECT_EQ(tunnel_service_state("none"), ServiceState::missing);

  ASSERT_TRUE(backend.connect(request("running")));
  EXPECT_EQ(tunnel_service_state("running"), ServiceState::running);
  sandbox.set_service_state("WireGuardTunnel$running", "STOPPED");
  sandbox.clear_invocations();
  EXPECT_TRUE(not_running(backend.tunnel_status("running")));
  EXPECT_EQ(programs(), std::vector<std::string>{"sc.exe"});

  sandbox.set_service_state("WireGuardTunnel$running", "RUNNING");
  // A permission failure of wg.exe show gives stats with no endpoint, and the text names the
  // tunnel in backticks.
  sandbox.fail(Command::show, 1, "Unable to access interface: Permission denied");
  auto hidden = backend.tunnel_status("running");
  ASSERT_TRUE(hidden && *hidden);
  EXPECT_EQ((*hidden)->endpoint, std::nullopt);
  EXPECT_NE((*hidden)->raw_show_output->find("`running`"), std::string::npos);

  // Any other wg.exe failure is an error, and it is retryable.
  sandbox.fail(Command::show, 1, "Protocol not supported");
  auto other = backend.tunnel_status("running");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "wireguard_command_failed");
  EXPECT_TRUE(other.error().retryable);

  // A missing wg.exe is a start failure naming its path.
  std::filesystem::remove(sandbox.wg_exe());
  auto missing = backend.tunnel_status("running");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to start " + text(sandbox.wg_exe()) + ".");

  // Without ProgramFiles the status read fails with program_files_missing.
  wgsim::set_env("ProgramFiles", std::nullopt);
  EXPECT_EQ(backend.tunnel_status("running").error(), errors::program_files_missing());
}

// ---------------------------------------------------------------------------------------------
// Service query

// Only sc.exe's 1060 says a service does not exist; any other failure is an error in sc.exe's
// own words (here those of a Chinese Windows, in GBK), never taken for gone or for idle.
TEST_F(Backend, OnlyExitCode1060MeansMissing) {
  sandbox.install_wireguard();
  sandbox.sc_language(wgsim::ScLanguage::chinese);
  EXPECT_EQ(tunnel_service_state("tokyo-1"), ServiceState::missing);
  ASSERT_TRUE(backend.connect(request()));
  const std::string before = read_text(tunnel_file("tokyo-1"));

  // Every query now fails with sc.exe's access-denied answer.
  sandbox.fail_queries();
  // "[SC] OpenService 失败 5:" and "拒绝访问。" as sc.exe writes them, decoded from the
  // console's code page.
  const std::string said = std::string(platform::trim_unicode_whitespace(
      platform::decode_console_output("[SC] OpenService \xca\xa7\xb0\xdc 5:\r\n\r\n"
                                      "\xbe\xdc\xbe\xf8\xb7\xc3\xce\xca\xa1\xa3\r\n\r\n")));
#ifdef _WIN32
  // On a Chinese system (Backend.ChineseSystem) the words are sc.exe's own.
  if (GetOEMCP() == 936) {
    EXPECT_EQ(said, "[SC] OpenService 失败 5:\r\n\r\n拒绝访问。");
  }
#endif
  // Checks the full query error: a fixed message naming sc.exe and details with exit code 5 and
  // the decoded stdout.
  const auto is_query_error = [&](const AppError& error) {
    EXPECT_EQ(error.code, "wireguard_command_failed");
    EXPECT_EQ(error.message, "WireGuard command sc.exe returned a non-zero exit status.");
    EXPECT_EQ(error.details,
              "args=[\"query\", \"WireGuardTunnel$tokyo-1\"]\nexit_code=Some(5)\n"
              "stdout=" +
                  said + "\nstderr=");
    return true;
  };
  auto state = tunnel_service_state("tokyo-1");
  ASSERT_FALSE(state);
  is_query_error(state.error());
  auto status = backend.tunnel_status("tokyo-1");
  ASSERT_FALSE(status);
  is_query_error(status.error());

  // Neither a disconnect nor a connect takes it for gone: it may be left, in sc.exe's words;
  // nothing is uninstalled, written or installed.
  const AppError unread = errors::tunnel_service_not_removed(
      TunnelRemoval::tunnel,
      "Querying WireGuardTunnel$tokyo-1 failed: " + state.error().message + "\n" +
          *state.error().details,
      true);
  sandbox.clear_invocations();
  auto down = backend.disconnect("tokyo-1");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), unread);
  ConnectTunnelRequest again = request();
  again.material->interface_config.addresses = {"10.7.0.9/32"};
  auto up = backend.connect(again);
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error(), unread);
  // Neither call ran wireguard.exe: nothing was uninstalled or installed, the file is unchanged
  // and the service still runs.
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());
  EXPECT_EQ(read_text(tunnel_file("tokyo-1")), before);
  EXPECT_EQ(sandbox.service_state("WireGuardTunnel$tokyo-1"), "RUNNING");

  sandbox.fail_queries(false);
#ifndef _WIN32
  // A query that cannot be started is an error too (on Windows sc.exe stands beside the test).
  const std::optional<std::string> path = wgsim::get_env("PATH");
  wgsim::set_env("PATH", std::nullopt);
  EXPECT_FALSE(tunnel_service_state("tokyo-1"));
  wgsim::set_env("PATH", path);
#endif
  // Once queries work again, the same service reads as running.
  EXPECT_EQ(tunnel_service_state("tokyo-1"), ServiceState::running);
}

// sc.exe's output is read in its console's code page throughout: a line of GBK that is valid
// UTF-8 by chance, as a short label may be ("状态" is D7 B4 CC AC), is decoded like the others.
TEST_F(Backend, FailedQueryWordsAllFromTheConsoleCodePage) {
  sandbox.install_wireguard();
  sandbox.sc_language(wgsim::ScLanguage::chinese);
  sandbox.fail_queries();
  // The last line's bytes happen to be valid UTF-8. The details must still decode them with the
  // console code page like the rest.
  sandbox.set_stdout(Command::query,
                     "[SC] OpenService \xca\xa7\xb0\xdc 5:\r\n\r\n\xd7\xb4\xcc\xac\r\n");
  ASSERT_TRUE(platform::is_valid_utf8("\xd7\xb4\xcc\xac"));
  const std::string said = platform::decode_console_output(
      "[SC] OpenService \xca\xa7\xb0\xdc 5:\r\n\r\n"
      "\xd7\xb4\xcc\xac");
#ifdef _WIN32
  // On a Chinese system (Backend.ChineseSystem) the words are sc.exe's own.
  if (GetOEMCP() == 936) {
    EXPECT_EQ(said, "[SC] OpenService 失败 5:\r\n\r\n状态");
  }
#endif
  auto state = tunnel_service_state("tokyo-1");
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().details,
            "args=[\"query\", \"WireGuardTunnel$tokyo-1\"]\nexit_code=Some(5)\nstdout=" + said +
                "\nstderr=");
}

// ---------------------------------------------------------------------------------------------
// Removal

// Every removal waits until the service is gone. A service still starting is only marked for
// deletion by its uninstall: a disconnect then fails naming it and its state, and keeps its
// file; once its start is over, the next one removes it.
TEST_F(Backend, DisconnectConfirmsTheRemoval) {
  sandbox.install_wireguard();
  sandbox.sc_language(wgsim::ScLanguage::chinese);
  const std::string service = "WireGuardTunnel$tokyo-1";
  // Holding the start keeps the service START_PENDING until release_start.
  sandbox.hold_start();
  FakeTime time;
  ASSERT_FALSE(backend.connect(request(), time.wait()));  // left marked, still starting
  sandbox.clear_invocations();
  // The connect's own pauses are cleared so that only the disconnect's are counted.
  time.pauses = 0;
  // The uninstall only marks the starting service. After the removal wait of 2 pauses, the error
  // names its START_PENDING state and the file is kept.
  auto pending = backend.disconnect("tokyo-1", time.wait());
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error(),
            errors::tunnel_service_not_removed(
                TunnelRemoval::tunnel,
                service + " is still installed (START_PENDING) after its uninstall.", true));
  EXPECT_EQ(time.pauses, REMOVAL_PAUSES);
  EXPECT_EQ(sandbox.invocations("wireguard.exe").size(), 1u);
  EXPECT_TRUE(sandbox.service_installed(service));
  EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));

  // Its start over and running (marked for deletion), the uninstall removes it.
  sandbox.release_start(service, "RUNNING");
  ASSERT_TRUE(backend.disconnect("tokyo-1", time.wait()));
  EXPECT_FALSE(sandbox.service_installed(service));
  EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));

  // Marked while starting, gone once its start ends stopped: waited for, not uninstalled again.
  ASSERT_FALSE(backend.connect(request(), time.wait()));
  sandbox.clear_invocations();
  time.pauses = 0;
  // The held start ends stopped at the first pause, so the removal sees the service gone after 1
  // pause.
  time.on_pause = [&] { sandbox.release_start(service, "STOPPED"); };
  ASSERT_TRUE(backend.disconnect("tokyo-1", time.wait()));
  EXPECT_EQ(time.pauses, 1);
  // That single wireguard.exe run is the disconnect's one uninstall.
  EXPECT_EQ(sandbox.invocations("wireguard.exe").size(), 1u);
  EXPECT_FALSE(sandbox.service_installed(service));
}

// The wait for the service to go starts once the uninstall's prompt has been answered: a user
// who takes longer than the whole wait to answer still gets the removal confirmed.
TEST_F(Backend, RemovalWaitStartsAfterThePrompt) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  sandbox.hold_start();
  FakeTime time;
  ASSERT_FALSE(backend.connect(request(), time.wait()));
  sandbox.require_admin();
  sandbox.clear_invocations();
  ServiceStartWait wait = time.wait();
  // Each prompt takes a minute to answer, twice the removal's limit.
  wait.now = [&] {
    return time.now + std::chrono::minutes(1) * sandbox.invocations("powershell.exe").size();
  };
  time.pauses = 0;
  time.on_pause = [&] { sandbox.release_start(service, "STOPPED"); };
  ASSERT_TRUE(backend.disconnect("tokyo-1", wait));
  EXPECT_EQ(sandbox.invocations("powershell.exe").size(), 1u);
  // The removal is still confirmed after one pause, because its limit counts from after the
  // prompt.
  EXPECT_EQ(time.pauses, 1);
  EXPECT_FALSE(sandbox.service_installed(service));
}

// Connect removes a tunnel of the same name before it writes anything: while that service is
// still there (WireGuard would refuse the install), nothing is written or installed.
TEST_F(Backend, ConnectConfirmsTheRemovalOfTheSameName) {
  sandbox.install_wireguard();
  const std::string service = "WireGuardTunnel$tokyo-1";
  sandbox.hold_start();
  FakeTime time;
  ASSERT_FALSE(backend.connect(request(), time.wait()));
  const std::string before = read_text(tunnel_file("tokyo-1"));
  // The new install would start at once, but the held service remains START_PENDING.
  sandbox.start_slowly(0);
  sandbox.clear_invocations();
  ConnectTunnelRequest again = request();
  again.material->interface_config.addresses = {"10.7.0.9/32"};
  auto refused = backend.connect(again, time.wait());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            errors::tunnel_service_not_removed(
                TunnelRemoval::tunnel,
                service + " is still installed (START_PENDING) after its uninstall.", true));
  const auto runs = sandbox.invocations("wireguard.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/uninstalltunnelservice", "tokyo-1"}));
  EXPECT_EQ(read_text(tunnel_file("tokyo-1")), before);

  // Once it is over, the connect replaces it.
  sandbox.release_start(service, "RUNNING");
  ASSERT_TRUE(backend.connect(again, time.wait()));
  EXPECT_EQ(sandbox.service_state(service), "RUNNING");
  EXPECT_FALSE(sandbox.service_marked_for_deletion(service));
  EXPECT_NE(read_text(tunnel_file("tokyo-1")).find("Address = 10.7.0.9/32\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Disconnect

TEST_F(Backend, DisconnectWithoutServiceOrFileSucceeds) {
  sandbox.install_wireguard();
  // "Tokyo 1" is sanitised to "tokyo-1". With no service present, only the query runs and the
  // disconnect succeeds.
  EXPECT_TRUE(backend.disconnect("Tokyo 1"));
  const auto runs = sandbox.invocations();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"query", "WireGuardTunnel$tokyo-1"}));

  std::filesystem::create_directories(sandbox.tunnels_dir());
  // A stale file without a service is still deleted.
  std::ofstream(tunnel_file("tokyo-1")) << "stale";
  EXPECT_TRUE(backend.disconnect("Tokyo 1"));
  EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
}

TEST_F(Backend, DisconnectSanitisesAndElevatesTheUninstall) {
  sandbox.install_wireguard();
  ASSERT_TRUE(backend.connect(request()));
  sandbox.require_admin();
  sandbox.clear_invocations();
  ASSERT_TRUE(backend.disconnect("Tokyo 1"));
  const auto uninstalls = sandbox.invocations("wireguard.exe");
  // The refused direct uninstall and the elevated one, both given the sanitised name.
  ASSERT_EQ(uninstalls.size(), 2u);
  EXPECT_TRUE(uninstalls[1].elevated);
  EXPECT_EQ(uninstalls[1].args, (std::vector<std::string>{"/uninstalltunnelservice", "tokyo-1"}));
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
  EXPECT_FALSE(std::filesystem::exists(tunnel_file("tokyo-1")));
}

TEST_F(Backend, FailedUninstallKeepsTheFileAndUndeletableFileIsIgnored) {
  sandbox.install_wireguard();
  ASSERT_TRUE(backend.connect(request()));
  // A failed uninstall leaves both the service and the file in place.
  sandbox.fail(Command::uninstall, 1, "locked");
  auto failed = backend.disconnect("tokyo-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "tunnel_service_not_removed");
  EXPECT_TRUE(std::filesystem::exists(tunnel_file("tokyo-1")));
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));

  sandbox.reset(Command::uninstall);
  std::filesystem::remove(tunnel_file("tokyo-1"));
  // A folder at the file's path cannot be deleted as a file. Once the service is gone, that is
  // ignored and the disconnect succeeds.
  std::filesystem::create_directories(tunnel_file("tokyo-1") / "busy");
  EXPECT_TRUE(backend.disconnect("tokyo-1"));
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));
}

TEST_F(Backend, ConnectDisconnectAndCleaningRemoveWhatInterruptedTunnelWritesLeft) {
  sandbox.install_wireguard();
  const auto in_tunnels = [&](std::string_view name) { return sandbox.tunnels_dir() / name; };
  // A write killed before its rename leaves the private key in a temporary.
  const std::filesystem::path doomed[] = {in_tunnels(".tokyo-1.conf.tmp-0123456789abcdef"),
                                          in_tunnels(".qn-hk-01.conf.tmp-ffffffffffffffff")};
  // Kept: an unsanitised name, another extension, a shorter suffix, and an unrelated file.
  const std::filesystem::path kept[] = {in_tunnels(".Tokyo 1.conf.tmp-0123456789abcdef"),
                                        in_tunnels(".tokyo-1.txt.tmp-0123456789abcdef"),
                                        in_tunnels(".tokyo-1.conf.tmp-0123"),
                                        in_tunnels("notes.txt")};
  std::filesystem::create_directories(sandbox.tunnels_dir());
  const auto plant = [&] {
    for (const auto& path : doomed) std::ofstream(path) << "PrivateKey = " << PRIVATE_KEY;
  };
  for (const auto& path : kept) std::ofstream(path) << "keep";

  // Each of the three ways must remove the planted temporaries, which are planted again before
  // every way.
  for (const std::string_view way : {"connect", "disconnect", "cleaning"}) {
    plant();
    if (way == "connect") {
      ASSERT_TRUE(backend.connect(request()));
    } else if (way == "disconnect") {
      ASSERT_TRUE(backend.disconnect("tokyo-1"));
    } else {
      backend.remove_leftovers();
    }
    for (const auto& path : doomed)
      EXPECT_FALSE(std::filesystem::exists(path)) << way << text(path);
    for (const auto& path : kept) EXPECT_EQ(read_text(path), "keep") << way << text(path);
  }
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

TEST_F(Backend, DiagnosticsWithoutTunnelRunOnlyTheLog) {
  sandbox.install_wireguard();
  // Without a tunnel, only the log is read. The report repeats health() and carries two fixed
  // recommendations.
  const DiagnosticsReport report = backend.collect_diagnostics(std::nullopt);
  EXPECT_EQ(report.backend, backend.health());
  EXPECT_EQ(report.active_tunnel, std::nullopt);
  EXPECT_EQ(report.raw_show_output, std::nullopt);
  ASSERT_TRUE(report.manager_log_excerpt);
  EXPECT_NE(report.manager_log_excerpt->find("[MGR]"), std::string::npos);
  EXPECT_EQ(programs(), std::vector<std::string>{"wireguard.exe"});
  EXPECT_EQ(report.recommendations,
            (std::vector<std::string>{
                "If connection fails on Windows, verify the app is elevated before installing or "
                "uninstalling tunnel services.",
                "Move private-key handling into a secure local service or DPAPI-backed store "
                "before production release."}));
}

TEST_F(Backend, DiagnosticsWithRunningTunnelAndLongLog) {
  sandbox.install_wireguard();
  ASSERT_TRUE(backend.connect(request()));
  // The log is printed oldest first: the excerpt keeps its recent end.
  sandbox.set_stdout(Command::dumplog, "oldest\n" + std::string(11990, 'x') + "\n[TUN] failure");
  const DiagnosticsReport report = backend.collect_diagnostics("tokyo-1");
  ASSERT_TRUE(report.raw_show_output);
  EXPECT_TRUE(report.raw_show_output->starts_with("interface: tokyo-1"));
  EXPECT_EQ(report.manager_log_excerpt,
            "...<truncated>...\n" + std::string(11986, 'x') + "\n[TUN] failure");
}

TEST_F(Backend, DiagnosticsDropFailures) {
  sandbox.install_wireguard();
  ASSERT_TRUE(backend.connect(request()));
  // Failed log and show runs are dropped from the report rather than turning it into an error.
  sandbox.fail(Command::dumplog, 1);
  sandbox.fail(Command::show, 1, "Protocol not supported");
  DiagnosticsReport report = backend.collect_diagnostics("tokyo-1");
  EXPECT_EQ(report.raw_show_output, std::nullopt);
  EXPECT_EQ(report.manager_log_excerpt, std::nullopt);

  // Without LOCALAPPDATA the report's health carries only that note, no program runs, and there
  // are three recommendations.
  wgsim::set_env("LOCALAPPDATA", std::nullopt);
  sandbox.clear_invocations();
  report = backend.collect_diagnostics("tokyo-1");
  EXPECT_EQ(report.backend.notes,
            std::vector<std::string>{
                "LOCALAPPDATA is not available, so the app config directory cannot be resolved."});
  EXPECT_EQ(report.raw_show_output, std::nullopt);
  EXPECT_EQ(report.manager_log_excerpt, std::nullopt);
  EXPECT_EQ(report.recommendations.size(), 3u);
  EXPECT_TRUE(sandbox.invocations().empty());
}

TEST_F(Backend, DiagnosticsWithoutWireGuard) {
  // Without WireGuard nothing is run, and the first of three recommendations is to install it.
  const DiagnosticsReport report = backend.collect_diagnostics("tokyo-1");
  EXPECT_FALSE(report.backend.ready);
  EXPECT_EQ(report.raw_show_output, std::nullopt);
  EXPECT_EQ(report.manager_log_excerpt, std::nullopt);
  ASSERT_EQ(report.recommendations.size(), 3u);
  EXPECT_EQ(report.recommendations[0],
            "Install the official WireGuard for Windows package before attempting a real "
            "connection.");
}

// ---------------------------------------------------------------------------------------------
// Backend selector

TEST(DesktopBackendSelector, UnsupportedAnswersWithFixedReports) {
  // The unsupported alternative answers every call with fixed reports or backend_not_supported,
  // naming the platform it was given.
  const DesktopBackend backend = DesktopBackend::unsupported("linux");
  EXPECT_FALSE(backend.is_windows());
  EXPECT_EQ(backend.unsupported_platform(), "linux");
  EXPECT_EQ(backend.windows_backend(), std::nullopt);

  const BackendHealth health = backend.health();
  EXPECT_EQ(health.provider, "unsupported");
  EXPECT_FALSE(health.supported || health.ready || health.requires_admin);
  EXPECT_FALSE(health.config_root || health.wireguard_exe || health.wg_exe);
  EXPECT_EQ(health.notes,
            std::vector<std::string>{
                "Current platform linux is not wired to a desktop WireGuard backend yet."});
  EXPECT_EQ(DesktopBackend::unsupported_health("linux"), health);

  const AppError not_supported(
      "backend_not_supported",
      "Desktop WireGuard integration is not implemented for platform linux.");
  EXPECT_EQ(backend.connect(request()).error(), not_supported);
  EXPECT_EQ(backend.disconnect("tokyo-1").error(), not_supported);
  // The install refusal uses its own message, distinct from the connect and disconnect one.
  EXPECT_EQ(backend.install_wireguard("/x").error(),
            AppError("backend_not_supported",
                     "Desktop WireGuard installation is not implemented for platform linux."));

  // Diagnostics are the same with or without a tunnel name.
  for (const auto& name : {std::optional<std::string>(), std::optional<std::string>("t")}) {
    const DiagnosticsReport report = backend.collect_diagnostics(name);
    EXPECT_EQ(report.backend, health);
    EXPECT_FALSE(report.active_tunnel || report.raw_show_output || report.manager_log_excerpt);
    EXPECT_EQ(report.recommendations,
              std::vector<std::string>{
                  "Implement a platform-specific backend before attempting a real connection."});
  }
  EXPECT_EQ(backend.install_status("u"),
            (WireGuardInstallStatus{false, std::nullopt, std::nullopt, false, std::nullopt, "u"}));
}

TEST_F(Backend, WindowsAlternativePassesResultsThrough) {
  // select() is expected to pick the Windows alternative under this fixture, and that alternative
  // passes the backend's own results through unchanged.
  const DesktopBackend selected = DesktopBackend::select();
  EXPECT_TRUE(selected.is_windows());
  EXPECT_EQ(selected.unsupported_platform(), std::nullopt);
  ConnectTunnelRequest without = request();
  without.material.reset();
  EXPECT_EQ(selected.connect(without).error(), errors::missing_tunnel_material());
  EXPECT_EQ(selected.install_status("u"), backend.install_status("u"));
  // A tunnel with no service and no file disconnects successfully.
  EXPECT_TRUE(selected.disconnect("none"));
}

}  // namespace
}  // namespace qn
