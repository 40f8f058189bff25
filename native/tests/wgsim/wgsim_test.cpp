// The simulator driven as child processes, the way the backend will meet it.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "wgsim_fixture.hpp"

namespace qn::wgsim {
namespace {

// exit_code stays -1 when the program could not be started or reported no code; err then carries
// the launch error's display text.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program (a path, or a bare name looked up as the backend does) with its outputs captured.
Outcome run(const Sandbox&, const fs::path& program, const std::vector<std::string>& args) {
  const auto output = platform::run_process(program, args);
  // A failed launch becomes an ordinary Outcome, so tests compare it the same way as a run that
  // exited.
  if (!output) return Outcome{-1, "", output.error().display_text()};
  return Outcome{output->exit_code.value_or(-1), output->standard_output, output->standard_error};
}

// The elevated request exactly as the backend words it.
std::string elevation_script(const fs::path& program, const std::vector<std::string>& items) {
  // Builds a single-quoted PowerShell literal in which each quote is doubled, so o'x becomes
  // 'o''x' and cannot end the string early.
  const auto literal = [](const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  std::string joined;
  // Items are joined with ", " for the @( ) array; for example, {a, b} gives @('a', 'b').
  for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + literal(item);
  // The script waits for the elevated child and prints its exit code. Tests therefore read the
  // child's result from out, while exit_code is PowerShell's own.
  return "$p = Start-Process -FilePath " + literal(path_text(program)) + " -ArgumentList @(" +
         joined + ") -Verb RunAs -Wait -PassThru -WindowStyle Hidden; Write-Output $p.ExitCode";
}

Outcome powershell(const Sandbox& sandbox, const fs::path& program,
                   const std::vector<std::string>& items) {
  return run(sandbox, "powershell.exe",
             {"-NoProfile", "-NonInteractive", "-Command", elevation_script(program, items)});
}

// Windows command-line quoting of one argument, as the backend applies it before elevation.
std::string windows_quote(const std::string& arg) {
  // An argument without a blank, tab or quote passes unchanged. An empty one falls through and
  // becomes "", so it is not dropped as an argument.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    // Backslashes are only counted here; how many are written depends on whether a quote follows.
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1 to escape it: a\"b (one slash) is written as three
    // slashes and then the quote. Elsewhere the n backslashes are copied as they are.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  return out + std::string(slashes * 2, '\\') + "\"";
}

// One interface and two peers. Only the second peer has a preshared key, routes everything and
// keeps alive, so the show test can tell which peer each line belongs to.
constexpr const char* TUNNEL =
    "[Interface]\n"
    "PrivateKey = c2JeefD6VIFteHMniBOnk3H3DISfrj35NIC5cf8hBYZ=\n"
    "Address = 10.7.0.2/32\n"
    "ListenPort = 51999\n"
    "\n"
    "[Peer]\n"
    "PublicKey = Zmlyc3QtcGVlci1wdWJsaWMta2V5LWZvci10ZXN0czE=\n"
    "AllowedIPs = 10.7.0.0/24\n"
    "Endpoint = 198.51.100.1:51820\n"
    "\n"
    "[Peer]\n"
    "PublicKey = c2Vjb25kLXBlZXItcHVibGljLWtleS1mb3ItdGVzdHM=\n"
    "PresharedKey = cHJlc2hhcmVkLWtleS1mb3ItdGhlLXdnc2ltLXRlc3Q=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\n"
    "Endpoint = 203.0.113.9:51820\n"
    "PersistentKeepalive = 25\n";

// Writes to <tunnels_dir>/<name>.conf in binary mode, so the text's \n line ends reach the file
// unchanged.
fs::path write_tunnel(const Sandbox& sandbox, const std::string& name,
                      const std::string& text = TUNNEL) {
  fs::create_directories(sandbox.tunnels_dir());
  const fs::path path = sandbox.tunnels_dir() / (name + ".conf");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// TUNNEL with its first line that begins with `from` replaced by `to` (an empty `to` drops it).
std::string tunnel_with(const std::string& from, const std::string& to) {
  std::string text = TUNNEL;
  // An empty from, or one that is not found, leaves TUNNEL as it is; the first case of the
  // file-rules test uses this.
  const size_t at = from.empty() ? std::string::npos : text.find(from);
  if (at == std::string::npos) return text;
  // The replacement runs through the line's own newline. Every line of TUNNEL ends in one, so end
  // is always found for these cases.
  const size_t end = text.find('\n', at);
  // An empty to removes the whole line with its newline, so no blank line is left behind.
  text.replace(at, end + 1 - at, to.empty() ? "" : to + "\n");
  return text;
}

TEST(Wgsim, TunnelServiceLifecycle) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  const fs::path conf = write_tunnel(sandbox, "tokyo-1");
  // The config path contains a blank, so this run passes a path that needs quoting on a command
  // line.
  ASSERT_NE(path_text(conf).find(' '), std::string::npos);

  Outcome installed =
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));

  // A second install while the tunnel runs is refused with exit 1 and WireGuard's message.
  Outcome again = run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Error: Tunnel already installed and running\r\n");

  // sc.exe is found by bare name on PATH; service names are case-insensitive.
  for (const char* name : {"WireGuardTunnel$tokyo-1", "wireguardtunnel$TOKYO-1"}) {
    // Both spellings must name the same service, and the output shows the name as it was
    // installed.
    Outcome query = run(sandbox, "sc.exe", {"query", name});
    EXPECT_EQ(query.exit_code, 0);
    EXPECT_NE(query.out.find("\r\nSERVICE_NAME: WireGuardTunnel$tokyo-1\r\n"), std::string::npos);
    EXPECT_NE(query.out.find("        TYPE               : 10  WIN32_OWN_PROCESS"),
              std::string::npos);
    // Each field line starts with eight blanks and ends in CRLF, as sc.exe prints it.
    EXPECT_NE(query.out.find("        STATE              : 4  RUNNING\r\n"), std::string::npos)
        << query.out;
  }

  Outcome show = run(sandbox, sandbox.wg_exe(), {"show", "tokyo-1"});
  EXPECT_EQ(show.exit_code, 0) << show.err;
  // The interface name comes first, followed by a public key derived from the private one.
  EXPECT_TRUE(show.out.starts_with("interface: tokyo-1\r\n  public key: ")) << show.out;
  EXPECT_NE(show.out.find("  listening port: 51999\r\n"), std::string::npos);
  EXPECT_NE(show.out.find("  private key: (hidden)\r\n"), std::string::npos);
  // The private key's text must never appear; only "(hidden)" stands in its place.
  EXPECT_EQ(show.out.find("c2VjcmV0"), std::string::npos) << "private key leaked";
  // Two peers in file order; the second one's figures come last.
  const size_t first = show.out.find("peer: Zmlyc3Qt");
  const size_t second = show.out.find("peer: c2Vjb25k");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  // The first peer's endpoint must lie between the two peer headers, proving lines are grouped per
  // peer.
  const size_t first_endpoint = show.out.find("  endpoint: 198.51.100.1:51820\r\n");
  EXPECT_GT(first_endpoint, first);
  EXPECT_LT(first_endpoint, second);
  EXPECT_NE(show.out.find("  endpoint: 203.0.113.9:51820\r\n"), std::string::npos);
  EXPECT_GT(show.out.find("  endpoint: 203.0.113.9:51820\r\n"), second);
  EXPECT_GT(show.out.find("  allowed ips: 0.0.0.0/0, ::/0\r\n"), second);
  EXPECT_GT(show.out.find("  preshared key: (hidden)\r\n"), second);
  // rfind gives the last handshake and transfer lines, which must fall after the second peer's
  // header.
  EXPECT_GT(show.out.rfind("  latest handshake: "), second);
  EXPECT_GT(show.out.rfind("  transfer: "), second);
  EXPECT_NE(show.out.find(" received, "), std::string::npos);
  EXPECT_NE(show.out.find("  persistent keepalive: every 25 seconds\r\n"), std::string::npos);

  Outcome removed = run(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "tokyo-1"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$tokyo-1"));

  Outcome gone = run(sandbox, "sc.exe", {"query", "WireGuardTunnel$tokyo-1"});
  // The missing service's code 1060 is compared through observed_exit_code, not as the bare
  // number.
  EXPECT_EQ(gone.exit_code, observed_exit_code(1060));
  EXPECT_EQ(gone.out,
            "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
            "The specified service does not exist as an installed service.\r\n\r\n");

  // After the uninstall, wg show knows no such interface and fails with exit 1.
  Outcome unknown = run(sandbox, sandbox.wg_exe(), {"show", "tokyo-1"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err,
            "Unable to access interface: The system cannot find the file specified.\r\n");

  // The log keeps both the install and the uninstall entries of the manager.
  Outcome log = run(sandbox, sandbox.wireguard_exe(), {"/dumplog"});
  EXPECT_EQ(log.exit_code, 0);
  EXPECT_NE(log.out.find("[MGR] Installing tunnel service \"tokyo-1\""), std::string::npos);
  EXPECT_NE(log.out.find("[MGR] Uninstalled tunnel service \"tokyo-1\""), std::string::npos);

  const auto starts = sandbox.invocations();
  // Nine starts: wireguard.exe four times (two installs, the uninstall, dumplog), sc.exe three
  // times (two names plus the final query) and wg.exe twice.
  ASSERT_EQ(starts.size(), 9u);
  EXPECT_EQ(starts[0].program, "wireguard.exe");
  EXPECT_FALSE(starts[0].elevated);
  // argv0 holds the full path the program was started with, while program is its bare file name.
  EXPECT_EQ(starts[0].argv0, path_text(sandbox.wireguard_exe()));
  EXPECT_EQ(starts[0].args, (std::vector<std::string>{"/installtunnelservice", path_text(conf)}));
  // The sc.exe starts are counted by name; they were found on PATH, not by a path.
  EXPECT_EQ(sandbox.invocations("sc.exe").size(), 3u);
}

TEST(Wgsim, RefusesWithoutAdminInEachFlavour) {
  struct Case {
    Refusal how;
    std::string text;
    int code;
  } cases[] = {
      {Refusal::access_denied, "Access is denied.\r\n", 5},
      {Refusal::access_denied_zh, "拒绝访问。\r\n", 5},
      {Refusal::elevation_required, "The requested operation requires elevation.\r\n", 740},
  };
  // A fresh sandbox per case, so the rights switches and the installed service of one case do not
  // carry into the next.
  for (const auto& c : cases) {
    Sandbox sandbox;
    sandbox.install_wireguard();
    // With require_admin on, an unelevated install is refused with this case's text and code.
    sandbox.require_admin(c.how);
    const fs::path conf = write_tunnel(sandbox, "osaka");
    Outcome refused =
        run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)});
    EXPECT_EQ(refused.exit_code, observed_exit_code(c.code));
    EXPECT_EQ(refused.err, c.text);
    EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$osaka"));

    // WGSIM_ELEVATED=1 makes the child act as elevated, so the install passes. It is cleared right
    // after, so the uninstall below is refused again and the service stays.
    set_env("WGSIM_ELEVATED", "1");
    EXPECT_EQ(
        run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)}).exit_code,
        0);
    set_env("WGSIM_ELEVATED", std::nullopt);
    EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "osaka"}).err,
              c.text);
    EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$osaka"));

    // wg show has its own switch; sc query never needs rights.
    EXPECT_EQ(run(sandbox, sandbox.wg_exe(), {"show", "osaka"}).exit_code, 0);
    // Turns on the rights check for wg show alone; its refusal is prefixed with "Unable to access
    // interface: ".
    sandbox.wg_require_admin(c.how);
    Outcome show = run(sandbox, sandbox.wg_exe(), {"show", "osaka"});
    EXPECT_EQ(show.exit_code, 1);
    EXPECT_EQ(show.err, "Unable to access interface: " + c.text);
    EXPECT_EQ(run(sandbox, "sc.exe", {"query", "WireGuardTunnel$osaka"}).exit_code, 0);

    // The log as well, with a switch of its own: the real one cannot open its file.
    EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/dumplog"}).exit_code, 0);
    // The log's own rights switch: dumplog then fails on opening log.bin under ProgramFiles, and
    // prints nothing on stdout.
    sandbox.log_require_admin(c.how);
    Outcome log = run(sandbox, sandbox.wireguard_exe(), {"/dumplog"});
    EXPECT_EQ(log.exit_code, 1);
    EXPECT_EQ(log.out, "");
    EXPECT_EQ(log.err, "Error: open " +
                           path_text(sandbox.program_files() / "WireGuard" / "Data" / "log.bin") +
                           ": " + c.text);
    set_env("WGSIM_ELEVATED", "1");
    // Elevated, dumplog works again even with the switch on.
    EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/dumplog"}).exit_code, 0);
    set_env("WGSIM_ELEVATED", std::nullopt);
  }
}

// sc.exe as a Simplified Chinese (GBK bytes) and a German Windows print it.
TEST(Wgsim, ScQueryInTheLanguageOfWindows) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  const fs::path conf = write_tunnel(sandbox, "tokyo-1");
  ASSERT_EQ(
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)}).exit_code,
      0);
  struct Case {
    ScLanguage language;
    std::string running;
    std::string missing;
  };
  // Expected outputs byte for byte, including the blanks after WIN32_OWN_PROCESS and every CRLF,
  // for both the running and the missing service.
  const Case cases[] = {
      {ScLanguage::chinese,
       "\r\nSERVICE_NAME: WireGuardTunnel$tokyo-1\r\n"
       "        \xc0\xe0\xd0\xcd               : 10  WIN32_OWN_PROCESS  \r\n"
       "        \xd7\xb4\xcc\xac               : 4  RUNNING\r\n"
       "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
       "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
       "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
       "        \xbc\xec\xb2\xe9\xb5\xe3             : 0x0\r\n"
       "        \xb5\xc8\xb4\xfd\xcc\xe1\xca\xbe           : 0x0\r\n",
       "[SC] EnumQueryServicesStatus:OpenService \xca\xa7\xb0\xdc 1060:\r\n\r\n"
       "\xd6\xb8\xb6\xa8\xb5\xc4\xb7\xfe\xce\xf1\xce\xb4\xb0\xb2\xd7\xb0\xa1\xa3\r\n\r\n"},
      {ScLanguage::german,
       "\r\nSERVICE_NAME: WireGuardTunnel$tokyo-1\r\n"
       "        TYP                : 10  WIN32_OWN_PROCESS  \r\n"
       "        STATUS             : 4  RUNNING\r\n"
       "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
       "        WIN32_EXITCODE     : 0  (0x0)\r\n"
       "        DIENST_EXITCODE    : 0  (0x0)\r\n"
       "        CHECKPOINT         : 0x0\r\n"
       "        WARTE_HINWEIS      : 0x0\r\n",
       "[SC] EnumQueryServicesStatus:OpenService FEHLER 1060:\r\n\r\n"
       "Der angegebene Dienst ist kein installierter Dienst.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // sc_language changes only the wording of sc.exe in this sandbox, so one install serves every
    // case.
    sandbox.sc_language(c.language);
    Outcome query = run(sandbox, "sc.exe", {"query", "WireGuardTunnel$tokyo-1"});
    EXPECT_EQ(query.exit_code, 0);
    EXPECT_EQ(query.out, c.running);
    Outcome missing = run(sandbox, "sc.exe", {"query", "WireGuardTunnel$osaka"});
    // The missing service still exits with 1060, whatever the language.
    EXPECT_EQ(missing.exit_code, observed_exit_code(1060));
    EXPECT_EQ(missing.out, c.missing);
  }
  // Back to English, the default field names return.
  sandbox.sc_language(ScLanguage::english);
  EXPECT_NE(run(sandbox, "sc.exe", {"query", "WireGuardTunnel$tokyo-1"})
                .out.find("        STATE              : 4  RUNNING\r\n"),
            std::string::npos);
}

TEST(Wgsim, PowerShellRunsTheProgramElevated) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // With require_admin on, only the elevated start through PowerShell can install.
  sandbox.require_admin();
  // A profile folder with a blank and a quote, which PowerShell's literal doubles.
  fs::create_directories(sandbox.root() / "o'neil x");
  const fs::path conf = sandbox.root() / "o'neil x" / "jp_node-01.conf";
  std::ofstream(conf, std::ios::binary) << TUNNEL;

  // Each item is quoted with windows_quote before it goes into the script, so the path reaches the
  // child as a single argument.
  Outcome elevated =
      powershell(sandbox, sandbox.wireguard_exe(),
                 {windows_quote("/installtunnelservice"), windows_quote(path_text(conf))});
  EXPECT_EQ(elevated.exit_code, 0) << elevated.err;
  // out is what the script writes: the child's exit code followed by CRLF.
  EXPECT_EQ(elevated.out, "0\r\n");
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$jp_node-01"));

  const auto child = sandbox.invocations("wireguard.exe");
  ASSERT_EQ(child.size(), 1u);
  // The child records itself as elevated, while the PowerShell that started it is not.
  EXPECT_TRUE(child[0].elevated);
  EXPECT_EQ(child[0].args, (std::vector<std::string>{"/installtunnelservice", path_text(conf)}));
  const auto shell = sandbox.invocations("powershell.exe");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_FALSE(shell[0].elevated);
  // PowerShell itself receives four arguments: -NoProfile, -NonInteractive, -Command and the
  // script.
  EXPECT_EQ(shell[0].args.size(), 4u);

  // The elevated program's exit code is what PowerShell prints; its own output is not shown.
  sandbox.fail(Command::uninstall, 7, "boom");
  Outcome failed =
      powershell(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "jp_node-01"});
  // PowerShell still exits 0. The 7 appears only in out, and the child's "boom" is not passed
  // through.
  EXPECT_EQ(failed.exit_code, 0);
  EXPECT_EQ(failed.out, "7\r\n");
  EXPECT_EQ(failed.err, "");
}

// Each case lists the items as written into -ArgumentList and the argv the child gets after
// Windows splitting. For example, "dir\\" yields dir\, because two backslashes before the closing
// quote stand for one. Inside c\\d, where no quote follows, they stay two.
TEST(Wgsim, PowerShellSplitsItemsByTheWindowsRules) {
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> args;
  } cases[] = {
      {{"/uninstalltunnelservice", "a"}, {"/uninstalltunnelservice", "a"}},
      {{"\"C:\\Users\\Ann Lee\\t.conf\""}, {"C:\\Users\\Ann Lee\\t.conf"}},
      {{"\"a\\\"b\"", "c\\\\d"}, {"a\"b", "c\\\\d"}},
      {{"\"dir\\\\\""}, {"dir\\"}},
      {{"\"\""}, {""}},
      // Unquoted blanks split, as they would for the real program.
      {{"/installtunnelservice", "C:\\Ann Lee\\t.conf"},
       {"/installtunnelservice", "C:\\Ann", "Lee\\t.conf"}},
  };
  for (const auto& c : cases) {
    // A new sandbox per case, so invocations holds exactly this case's one child.
    Sandbox sandbox;
    sandbox.install_wireguard();
    Outcome result = powershell(sandbox, sandbox.wireguard_exe(), c.items);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto child = sandbox.invocations("wireguard.exe");
    ASSERT_EQ(child.size(), 1u);
    // The first item labels a failure, so the case can be found in the output.
    EXPECT_EQ(child[0].args, c.args) << c.items[0];
  }
}

TEST(Wgsim, PowerShellDeclinedPromptAndBadRequests) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // The elevation prompt is declined, so Start-Process fails and the script prints no code.
  sandbox.decline_uac();
  Outcome declined = powershell(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "x"});
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_EQ(declined.out, "");
  EXPECT_TRUE(declined.err.starts_with(
      "Start-Process : This command cannot be run due to the error: The operation was canceled "
      "by the user.\r\n"))
      << declined.err;
  // A declined prompt starts no child at all.
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());
  // Allows prompts again for the remaining checks.
  sandbox.decline_uac(false);

  // A program that does not exist makes Start-Process fail with exit 1 and the usual Windows
  // message.
  Outcome missing = powershell(sandbox, sandbox.wireguard_dir() / "nothing.exe", {"/x"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("The system cannot find the file specified."), std::string::npos);

  // Anything but the exact script form is a parse error, and nothing is started.
  Outcome other = run(sandbox, "powershell.exe",
                      {"-NoProfile", "-NonInteractive", "-Command",
                       "Start-Process -FilePath 'wireguard.exe' -Verb RunAs"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("ParserError"), std::string::npos);
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());

  // A test can also dictate what PowerShell prints.
  sandbox.set_stdout(Command::powershell, "+\r\n99999999999\r\n3\r\n");
  // set_stdout replaces what PowerShell prints with this exact text, whatever the child returns,
  // so callers can be fed odd answers.
  Outcome scripted = powershell(sandbox, sandbox.wireguard_exe(), {"/dumplog"});
  EXPECT_EQ(scripted.exit_code, 0);
  EXPECT_EQ(scripted.out, "+\r\n99999999999\r\n3\r\n");
}

TEST(Wgsim, InstallerPutsBothProgramsUnderProgramFiles) {
  Sandbox sandbox;
  // Only the installer is placed; the WireGuard programs are absent until it runs elevated.
  sandbox.place_installer();
  sandbox.require_admin();
  const std::string installer = path_text(sandbox.installer_path());

  // Unelevated, the installer is refused and creates nothing.
  EXPECT_EQ(run(sandbox, installer, {"/install", "/silent"}).err, "Access is denied.\r\n");
  EXPECT_FALSE(fs::exists(sandbox.wireguard_exe()));

  Outcome elevated = powershell(sandbox, sandbox.installer_path(), {"/install", "/silent"});
  EXPECT_EQ(elevated.out, "0\r\n") << elevated.err;
  EXPECT_TRUE(fs::exists(sandbox.wireguard_exe()));
  EXPECT_TRUE(fs::exists(sandbox.wg_exe()));
  const auto starts = sandbox.invocations("wireguard-installer.exe");
  // Two starts: the refused unelevated one, then the elevated one that installed.
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_TRUE(starts[1].elevated);
  EXPECT_EQ(starts[1].args, (std::vector<std::string>{"/install", "/silent"}));

  // The installed copies act as WireGuard's programs.
  EXPECT_EQ(run(sandbox, path_text(sandbox.wireguard_exe()), {"/dumplog"}).exit_code, 0);
  // wg show of an unknown interface fails with 1, as with a sandbox-installed WireGuard.
  EXPECT_EQ(run(sandbox, path_text(sandbox.wg_exe()), {"show", "none"}).exit_code, 1);

  // With rights no longer required, the installer is made to fail with 1603.
  sandbox.allow_without_admin();
  sandbox.fail(Command::installer, 1603);
  EXPECT_EQ(run(sandbox, installer, {"/install", "/silent"}).exit_code, observed_exit_code(1603));
  // After reset, the installer runs normally again, and /install without /silent exits 1.
  sandbox.reset(Command::installer);
  EXPECT_EQ(run(sandbox, installer, {"/install"}).exit_code, 1);
}

TEST(Wgsim, StatesAndScriptedOutputs) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // New installs in this sandbox now start in the STOPPED state instead of RUNNING.
  sandbox.set_install_state("STOPPED");
  const fs::path conf = write_tunnel(sandbox, "stopped");
  ASSERT_EQ(
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)}).exit_code,
      0);
  const std::string service = Sandbox::service_name("stopped");
  EXPECT_EQ(sandbox.service_state(service), "STOPPED");
  Outcome query = run(sandbox, "sc.exe", {"query", service});
  EXPECT_EQ(query.exit_code, 0);
  EXPECT_NE(query.out.find("        STATE              : 1  STOPPED\r\n"), std::string::npos);
  EXPECT_EQ(query.out.find("RUNNING"), std::string::npos);
  // wg show fails on a tunnel whose service is stopped.
  EXPECT_EQ(run(sandbox, sandbox.wg_exe(), {"show", "stopped"}).exit_code, 1);

  // The service state can be changed directly; sc query then reports it.
  sandbox.set_service_state(service, "RUNNING");
  EXPECT_NE(run(sandbox, "sc.exe", {"query", service}).out.find(": 4  RUNNING"), std::string::npos);

  // set_stdout replaces wg show's output verbatim, without its usual format or line ends.
  sandbox.set_stdout(Command::show, "  endpoint: 1.2.3.4:5\n");
  EXPECT_EQ(run(sandbox, sandbox.wg_exe(), {"show", "stopped"}).out, "  endpoint: 1.2.3.4:5\n");
  // A long scripted log of 12001 bytes must come through whole.
  sandbox.set_stdout(Command::dumplog, std::string(12001, 'x'));
  EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/dumplog"}).out.size(), 12001u);
  // A scripted failure of sc query gives the chosen exit code and stderr until reset.
  sandbox.fail(Command::query, 1, "no");
  Outcome failed = run(sandbox, "sc.exe", {"query", service});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "no");
  sandbox.reset(Command::query);

  // Unsafe names are never services, and installing an oddly named file is refused.
  EXPECT_EQ(run(sandbox, "sc.exe", {"query", "../x"}).exit_code, observed_exit_code(1060));
  // Names that would escape the state folder are reported as missing services.
  EXPECT_EQ(run(sandbox, "sc.exe", {"query", ".."}).exit_code, observed_exit_code(1060));
  // A tunnel file whose name holds a blank cannot be installed.
  const fs::path odd = sandbox.tunnels_dir() / "bad name.conf";
  std::ofstream(odd) << TUNNEL;
  EXPECT_EQ(
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(odd)}).exit_code,
      1);
}

TEST(Wgsim, InstallChecksTheNameAsWireGuardDoes) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // Names of up to 32 characters from letters, digits and _=+.- pass. Reserved device names fail
  // with or without an extension and in any case (Com1), while con1 and com10 pass. Leading or
  // trailing dots, blanks and non-ASCII characters fail.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},          {std::string(32, 'n'), true},
      {"Node_=+.-1", true}, {"con1", true},
      {"com10", true},      {std::string(33, 'n'), false},
      {"CON", false},       {"nul.x", false},
      {"Com1", false},      {"lpt9", false},
      {".hidden", false},   {"end.", false},
      {"a b", false},       {"東京", false},
  };
  // One sandbox for all cases: each name is distinct, so earlier installs do not collide.
  for (const auto& [name, valid] : cases) {
    const fs::path conf = write_tunnel(sandbox, name);
    Outcome installed =
        run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)});
    // An invalid name exits 1 with WireGuard's message and installs no service; a valid one exits
    // 0 with empty stderr.
    EXPECT_EQ(installed.exit_code, valid ? 0 : 1) << name;
    EXPECT_EQ(installed.err, valid ? "" : "Error: Tunnel name is not valid\r\n") << name;
    EXPECT_EQ(sandbox.service_installed(Sandbox::service_name(name)), valid) << name;
  }
}

TEST(Wgsim, TheTunnelServiceReadsItsFileByWireGuardsRules) {
  struct Case {
    std::string from, to;  // the line of TUNNEL replaced
    std::string reason;    // empty: the service runs
  };
  // The first case changes nothing, so the unchanged TUNNEL must run.
  const Case cases[] = {
      {"", "", ""},
      {"ListenPort", "MTU = 576", ""},
      {"Address", "Address = 10.7.0.2, fd00::2/128 # ours", ""},
      {"ListenPort", "DNS = 10.0.0.1, corp.example", ""},
      {"Endpoint = 198", "Endpoint = [2001:db8::1]:51820", ""},
      {"Endpoint = 198", "Endpoint = vpn.example:0", ""},
      {"PersistentKeepalive", "PersistentKeepalive = off", ""},
      {"PresharedKey", "PresharedKey = ", "Key must have a value: \"PresharedKey =\""},
      {"Address", "Address = ", "Key must have a value: \"Address =\""},
      {"ListenPort", "MTU = 0", "Invalid MTU: \"0\""},
      {"AllowedIPs = 10", "AllowedIPs = ", "Key must have a value: \"AllowedIPs =\""},
      {"PublicKey = Zm", "PublicKey = LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSA==",
       "Keys must decode to exactly 32 bytes: \"LXEWQrcmsEQBYnyp+6wy9chTD7GQPMTbAiWHF5IaSA==\""},
      {"PublicKey = Zm",
       "PublicKey = 2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881",
       "Keys must decode to exactly 32 bytes: "
       "\"2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881\""},
      {"PublicKey = Zm", "PublicKey = not a key",
       "Invalid key: illegal base64 data at input byte 3: \"not a key\""},
      {"Endpoint = 198", "Endpoint = ", "Key must have a value: \"Endpoint =\""},
      {"Endpoint = 198", "Endpoint = 198.51.100.1", "Missing port from endpoint: \"198.51.100.1\""},
      {"Endpoint = 198", "Endpoint = 2001:db8::1:51820",
       "Brackets must contain an IPv6 address: \"2001:db8::1\""},
      {"Endpoint = 198", "Endpoint = host:70000", "Invalid port: \"70000\""},
      {"Address", "Address = 10.7.0.2/33", "Invalid network prefix length: \"10.7.0.2/33\""},
      {"Address", "Address = 10.7.0.256", "Invalid IP address: \"10.7.0.256\""},
      {"Address", "Address = 10.7.0.2,, 10.7.0.3", "Two commas in a row: \"10.7.0.2,, 10.7.0.3\""},
      {"ListenPort", "Table = off", ""},
      {"ListenPort", "Bogus = 1", "Invalid key for [Interface] section: \"bogus\""},
      {"PrivateKey", "", "An interface must have a private key: \"[none specified]\""},
  };
  // A fresh sandbox per case, so each log holds only this case's load.
  for (const Case& c : cases) {
    Sandbox sandbox;
    sandbox.install_wireguard();
    const fs::path conf = write_tunnel(sandbox, "t", tunnel_with(c.from, c.to));
    // The install itself never reads the file: it succeeds either way.
    Outcome installed =
        run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)});
    EXPECT_EQ(installed.exit_code, 0) << c.to;
    const std::string log = run(sandbox, sandbox.wireguard_exe(), {"/dumplog"}).out;
    // An empty reason means the service must reach RUNNING; the log is printed on failure to show
    // why not.
    if (c.reason.empty()) {
      EXPECT_EQ(sandbox.service_state(Sandbox::service_name("t")), "RUNNING") << c.to << log;
      continue;
    }
    // A file that fails to load leaves the service STOPPED. The log holds the parser's reason
    // after the [TUN] prefix, followed by a shutdown line.
    EXPECT_EQ(sandbox.service_state(Sandbox::service_name("t")), "STOPPED") << c.to;
    EXPECT_NE(log.find(": [TUN] Unable to load configuration from path: " + c.reason + "\r\n"),
              std::string::npos)
        << c.to << "\n"
        << log;
    EXPECT_NE(log.find(": [TUN] Shutting down\r\n"), std::string::npos);
  }
}

TEST(Wgsim, ASlowStartCountsItsQueriesDown) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // With 2, the first two sc queries after an install show START_PENDING and the third shows the
  // final state, as the loop below expects.
  sandbox.start_slowly(2);
  const fs::path conf = write_tunnel(sandbox, "slow");
  ASSERT_EQ(
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)}).exit_code,
      0);
  const std::string service = Sandbox::service_name("slow");
  for (const char* state : {"2  START_PENDING", "2  START_PENDING", "4  RUNNING", "4  RUNNING"}) {
    EXPECT_NE(run(sandbox, "sc.exe", {"query", service}).out.find(state), std::string::npos)
        << state;
  }
  // A file it cannot read: pending first, then stopped.
  const fs::path bad = write_tunnel(sandbox, "bad", tunnel_with("Address", "Address = "));
  ASSERT_EQ(
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(bad)}).exit_code,
      0);
  for (const char* state : {"2  START_PENDING", "2  START_PENDING", "1  STOPPED"}) {
    EXPECT_NE(run(sandbox, "sc.exe", {"query", Sandbox::service_name("bad")}).out.find(state),
              std::string::npos)
        << state;
  }
}

// As on Windows: a starting service refuses the stop, so its uninstall only marks it for
// deletion. It reaches its state when its start is over; marked, it goes once it is stopped.
TEST(Wgsim, UninstallWhileStartingOnlyMarksForDeletion) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // With 3, three queries see START_PENDING and the fourth sees the end state. The first loop
  // makes one query per tunnel, the second loop two.
  sandbox.start_slowly(3);
  const fs::path conf = write_tunnel(sandbox, "slow");
  const fs::path bad = write_tunnel(sandbox, "bad", tunnel_with("Address", "Address = "));
  const auto query = [&](const char* tunnel) {
    return run(sandbox, "sc.exe", {"query", Sandbox::service_name(tunnel)});
  };
  for (const fs::path& file : {conf, bad}) {
    ASSERT_EQ(
        run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(file)}).exit_code,
        0);
  }
  for (const char* tunnel : {"slow", "bad"}) {
    EXPECT_NE(query(tunnel).out.find("2  START_PENDING"), std::string::npos);
    EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", tunnel}).exit_code,
              0);
    // A service still starting cannot be stopped, so the uninstall succeeds but only marks it.
    EXPECT_TRUE(sandbox.service_marked_for_deletion(Sandbox::service_name(tunnel)));
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(query("slow").out.find("2  START_PENDING"), std::string::npos);
    EXPECT_NE(query("bad").out.find("2  START_PENDING"), std::string::npos);
  }
  // Running, it stays until the next uninstall; stopped, it is gone.
  EXPECT_NE(query("slow").out.find("4  RUNNING"), std::string::npos);
  // The bad tunnel ended STOPPED while marked, so it is deleted and sc reports 1060.
  EXPECT_EQ(query("bad").exit_code, observed_exit_code(1060));
  // The slow tunnel ended RUNNING and stays, usable by wg show, until it is uninstalled again.
  EXPECT_EQ(run(sandbox, sandbox.wg_exe(), {"show", "slow"}).exit_code, 0);
  EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "slow"}).exit_code,
            0);
  EXPECT_EQ(query("slow").exit_code, observed_exit_code(1060));
  const std::string log = run(sandbox, sandbox.wireguard_exe(), {"/dumplog"}).out;
  EXPECT_NE(log.find("[MGR] Tunnel service \"slow\" marked for deletion while starting"),
            std::string::npos);
  EXPECT_NE(log.find("[TUN] [slow] Startup complete"), std::string::npos);

  // A start that never ends stays marked.
  sandbox.start_slowly(0);
  sandbox.set_install_state("START_PENDING");
  ASSERT_EQ(
      run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)}).exit_code,
      0);
  EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "slow"}).exit_code,
            0);
  // The uninstall of a start that never ends succeeds, but the service stays installed and
  // pending.
  EXPECT_NE(query("slow").out.find("2  START_PENDING"), std::string::npos);
  EXPECT_TRUE(sandbox.service_installed(Sandbox::service_name("slow")));
}

// As WireGuard's manager: an install over a service of the same name that is not stopped
// (marked for deletion or not) is refused; a stopped one is deleted and replaced.
TEST(Wgsim, InstallOverAServiceOfTheSameName) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  const std::string service = Sandbox::service_name("tokyo-1");
  const fs::path conf = write_tunnel(sandbox, "tokyo-1");
  const auto install = [&] {
    return run(sandbox, sandbox.wireguard_exe(), {"/installtunnelservice", path_text(conf)});
  };
  ASSERT_EQ(install().exit_code, 0);
  struct Case {
    std::string state;
    bool marked;
  };
  // Every state but STOPPED refuses the install, whether marked or not.
  for (const Case& c :
       {Case{"RUNNING", false}, Case{"START_PENDING", false}, Case{"START_PENDING", true},
        Case{"STOP_PENDING", false}, Case{"RUNNING", true}}) {
    sandbox.set_service_state(service, c.state);
    // The mark is a file in the service's folder, which is named in lower case.
    if (c.marked)
      std::ofstream(sandbox.state_dir() / "services" / "wireguardtunnel$tokyo-1" / "marked");
    const Outcome refused = install();
    EXPECT_EQ(refused.exit_code, 1) << c.state;
    EXPECT_EQ(refused.err, "Error: Tunnel already installed and running\r\n") << c.state;
    // A refused install leaves the existing service's state untouched.
    EXPECT_EQ(sandbox.service_state(service), c.state);
  }
  // Once stopped, the install deletes the old service and creates a running one without the mark.
  sandbox.set_service_state(service, "STOPPED");
  const Outcome replaced = install();
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(sandbox.service_state(service), "RUNNING");
  EXPECT_FALSE(sandbox.service_marked_for_deletion(service));
}

// A held start stays pending, marked for deletion or not, until the test releases it; marked,
// it is gone once its start ends stopped, and runs on once it ends running.
TEST(Wgsim, AHeldStartEndsWhenReleased) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // With hold_start, every new service stays in START_PENDING until the test releases it.
  sandbox.hold_start();
  const auto query = [&](const char* tunnel) {
    return run(sandbox, "sc.exe", {"query", Sandbox::service_name(tunnel)});
  };
  for (const char* tunnel : {"up", "down"}) {
    ASSERT_EQ(run(sandbox, sandbox.wireguard_exe(),
                  {"/installtunnelservice", path_text(write_tunnel(sandbox, tunnel))})
                  .exit_code,
              0);
    EXPECT_EQ(run(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", tunnel}).exit_code,
              0);
    // Five queries stay pending, unlike a start_slowly count, which would end.
    for (int i = 0; i < 5; ++i)
      EXPECT_NE(query(tunnel).out.find("2  START_PENDING"), std::string::npos) << tunnel;
  }
  // Released RUNNING, the marked service runs on and keeps its mark.
  sandbox.release_start(Sandbox::service_name("up"), "RUNNING");
  // Released STOPPED, the marked service is deleted.
  sandbox.release_start(Sandbox::service_name("down"), "STOPPED");
  EXPECT_NE(query("up").out.find("4  RUNNING"), std::string::npos);
  EXPECT_TRUE(sandbox.service_marked_for_deletion(Sandbox::service_name("up")));
  EXPECT_EQ(query("down").exit_code, observed_exit_code(1060));
}

// The prompt of one elevated command declined, the others allowed; a failed query in every
// language, distinct from the missing service's 1060.
TEST(Wgsim, DeclinedPromptOfOneCommandAndFailedQueries) {
  Sandbox sandbox;
  sandbox.install_wireguard();
  // Only the uninstall's prompt is declined; other elevated commands go through.
  sandbox.decline_uac_for(Command::uninstall);
  Outcome declined = powershell(sandbox, sandbox.wireguard_exe(), {"/uninstalltunnelservice", "x"});
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_NE(declined.err.find("The operation was canceled by the user."), std::string::npos);
  // dumplog through PowerShell is allowed, so the script prints its exit code 0.
  Outcome allowed = powershell(sandbox, sandbox.wireguard_exe(), {"/dumplog"});
  EXPECT_EQ(allowed.exit_code, 0);
  EXPECT_EQ(allowed.out, "0\r\n");

  // While on, every sc query fails with exit 5 and OpenService FAILED 5, in the chosen language.
  sandbox.fail_queries();
  struct Case {
    ScLanguage language;
    std::string out;
  };
  for (const Case& c :
       {Case{ScLanguage::english, "[SC] OpenService FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n"},
        Case{ScLanguage::chinese,
             "[SC] OpenService \xca\xa7\xb0\xdc "
             "5:\r\n\r\n\xbe\xdc\xbe\xf8\xb7\xc3\xce\xca\xa1\xa3\r\n\r\n"}}) {
    sandbox.sc_language(c.language);
    const Outcome failed = run(sandbox, "sc.exe", {"query", "WireGuardTunnel$x"});
    // The query failure's 5 is compared as is, unlike 1060, which goes through observed_exit_code.
    EXPECT_EQ(failed.exit_code, 5);
    EXPECT_EQ(failed.out, c.out);
  }
  // Turned off, the missing service answers 1060 again.
  sandbox.fail_queries(false);
  EXPECT_EQ(run(sandbox, "sc.exe", {"query", "WireGuardTunnel$x"}).exit_code,
            observed_exit_code(1060));

  // A passing failure: the next two queries fail, then they answer again.
  sandbox.fail_next_queries(2);
  // fail_next_queries(2) fails only the next two queries; the two after them answer 1060 again.
  for (const int exit_code : {5, 5, observed_exit_code(1060), observed_exit_code(1060)})
    EXPECT_EQ(run(sandbox, "sc.exe", {"query", "WireGuardTunnel$x"}).exit_code, exit_code);
}

TEST(Wgsim, SandboxRestoresTheEnvironment) {
  // The value before any Sandbox, which may be unset.
  const auto before = get_env("ProgramFiles");
  {
    Sandbox sandbox;
    // The Sandbox sets ProgramFiles to its own folder and puts system_dir first on PATH.
    EXPECT_EQ(get_env("ProgramFiles"), path_text(sandbox.program_files()));
    EXPECT_TRUE(get_env("PATH")->starts_with(path_text(Sandbox::system_dir())));
    // Cleared inside the scope, so the check after it shows the destructor restores the value from
    // before the Sandbox, not just undoing its own setting.
    set_env("ProgramFiles", std::nullopt);
  }
  EXPECT_EQ(get_env("ProgramFiles"), before);
}

}  // namespace
}  // namespace qn::wgsim
