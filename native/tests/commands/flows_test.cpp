// Sign-in to sign-out through the command table, and the failure rows of the
// connect, disconnect and status operations.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host_fixture.hpp"

namespace qn::test {
namespace {

namespace fs = std::filesystem;
using wgsim::Command;

class FlowTest : public HostFixture {
 protected:
  std::string connected_status() const {
    return status_json("connected", MESSAGE_CONNECTED_HK, health_ready(), hk_tunnel(), "null");
  }
  // Connects to hk-01 and checks the event and the answer.
  void connect_hk(int id = 2) {
    const std::string status = connected_status();
    ASSERT_TRUE(
        lines_match({status_event_line(status), ok_line(id, status)},
                    run({call_line(id, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})")})));
  }
  std::string idle_status() const {
    return status_json("idle", MESSAGE_DISCONNECTED_TEXT, health_ready(), "null", "null");
  }
  // A disconnect that succeeds: its event, then its answer.
  ::testing::AssertionResult disconnects(int id, std::string_view args) {
    const std::string idle = idle_status();
    return lines_match({status_event_line(idle), ok_line(id, idle)},
                       run({call_line(id, "vpn_disconnect", args)}));
  }
  fs::path session_file() const { return sandbox.local_app_data() / "VOVED" / "session.json"; }
  // After a failed backend connect: phase error, no tunnel, and the rejection's
  // error as lastError. Gives the stored status.
  std::string kept_as_last_error(const std::string& answer_line) {
    const std::string stored = stored_status();
    EXPECT_TRUE(json_matches(
        status_json("error", "本机应用 WireGuard 配置失败。", health_ready(), "null", "@ANY@"),
        stored));
    auto answer_value = json::parse(answer_line);
    auto status_value = json::parse(stored);
    EXPECT_TRUE(answer_value && status_value);
    if (answer_value && status_value) {
      EXPECT_EQ(answer_value->as_object()->at("error"), status_value->as_object()->at("lastError"));
    }
    return stored;
  }
};

TEST_F(FlowTest, SignInConnectStatusDisconnectSignOut) {
  start();
  const std::string user =
      R"({"id":"usr_0001","email":"demo@quenli.test","role":"user","inviteCode":"QNDEMO88",)"
      R"("status":"active","memberId":"QN-100245","planName":"季付套餐","daysRemaining":61,)"
      R"("deviceLimit":5,"createdAt":"2026-03-14T08:30:00Z"})";
  const std::string subscription =
      R"({"id":"sub_0001","planId":"plan-quarterly","planName":"季付套餐","deviceLimit":5,)"
      R"("status":"active","startsAt":@ANY@,"expiresAt":@ANY@})";
  EXPECT_TRUE(json_matches(
      ok_line(1, R"({"loggedIn":true,"token":@ANY@,"user":)" + user + R"(,"subscription":)" +
                     subscription + R"(,"deviceFingerprint":@ANY@})"),
      answer(1, "desktop_login", DEMO_LOGIN)));

  connect_hk(2);
  // The provisioning request: bearer token, this device, the node.
  const auto log = service.log();
  ASSERT_FALSE(log.empty());
  const auto& provisioning = log.back();
  EXPECT_EQ(provisioning.path, "/api/client/session");
  EXPECT_TRUE(json_matches(
      R"({"deviceName":"ANN-PC","deviceFingerprint":@ANY@,"platform":"windows","nodeId":"hk-01"})",
      provisioning.body));
  EXPECT_EQ(provisioning.header("Authorization").value_or("").rfind("Bearer qn_", 0), 0u);
  EXPECT_EQ(sandbox.service_state("WireGuardTunnel$qn-hk-01"), "RUNNING");

  EXPECT_TRUE(json_matches(ok_line(3, connected_status()), answer(3, "vpn_get_status")));

  EXPECT_TRUE(disconnects(4, R"({"request":{"tunnelName":"qn-hk-01"}})"));
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
  EXPECT_FALSE(fs::exists(sandbox.tunnels_dir() / "qn-hk-01.conf"));

  EXPECT_EQ(answer(5, "desktop_logout"),
            ok_line(5, R"({"loggedIn":false,"token":null,"user":null,"subscription":null,)"
                       R"("deviceFingerprint":null})"));
  EXPECT_EQ(answer(6, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})"),
            error_line(
                6, app_error_json("auth_required", "请先登录账号后再连接。", std::nullopt, false)));
}

TEST_F(FlowTest, ConnectSignedOutChangesNothing) {
  start();
  const std::string before = value_of("vpn_get_status");
  EXPECT_EQ(answer(1, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})"),
            error_line(
                1, app_error_json("auth_required", "请先登录账号后再连接。", std::nullopt, false)));
  EXPECT_EQ(value_of("vpn_get_status"), before);
  EXPECT_TRUE(service.log().empty());
}

TEST_F(FlowTest, ConnectWithoutTokenIsSessionMissing) {
  fs::create_directories(session_file().parent_path());
  const std::string stored = R"({"loggedIn":true,"token":null,"user":null,"subscription":null,)"
                             R"("deviceFingerprint":null})";
  std::ofstream(session_file()) << stored;
  start();
  EXPECT_EQ(answer(1, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})"),
            error_line(1, app_error_json("session_missing", "Desktop session token is missing.",
                                         std::nullopt, false)));
  // No fingerprint was created, so the file is as it was.
  std::ifstream in(session_file());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
  EXPECT_TRUE(service.log().empty());
}

TEST_F(FlowTest, ProvisioningFailureLeavesPhaseError) {
  start();
  sign_in();
  service.set_scenario("/api/client/session", qn::testing::Scenario::error(503));
  const std::string details = "HTTP status server error (503 Service Unavailable) for url (" +
                              service.base_url() + "/api/client/session)";
  const std::string message = "The desktop app could not complete the API request.";
  const std::string error = app_error_json("api_request_failed", message, details, true);
  EXPECT_TRUE(lines_match({error_line(2, error)},
                          run({call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})")})));
  // No tunnel is recorded, so the error stays through status refreshes.
  const std::string failed =
      status_json("error", "正在为节点 hk-01 申请专属 WireGuard 配置...", health_ready(), "null",
                  last_error_json("api_request_failed", message, details, true));
  EXPECT_EQ(value_of("vpn_get_status"), failed);
  EXPECT_EQ(value_of("vpn_get_status"), failed);
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());
}

TEST_F(FlowTest, SessionSaveFailureKeepsNewAccountInMemory) {
  start();
  sign_in();
  // A folder where the file should be: replacing it fails.
  fs::remove(session_file());
  fs::create_directories(session_file() / "blocker");
  const Lines lines = run({call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(json_matches(
      error_line(2, R"({"code":"io_error","details":null,"message":@ANY@,"retryable":false})"),
      lines[0]))
      << lines[0];
  EXPECT_TRUE(json_matches(status_json("error", "正在为节点 hk-01 申请专属 WireGuard 配置...",
                                       health_ready(), "null", "@ANY@"),
                           stored_status()));
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());
}

TEST_F(FlowTest, BackendConnectFailure) {
  start();
  sign_in();
  sandbox.fail(Command::install, 1, "install refused");
  const Lines lines = run({call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(json_matches(error_line(2, R"({"code":"wireguard_command_failed","details":@ANY@,)"
                                         R"("message":@ANY@,"retryable":true})"),
                           lines[0]));
  kept_as_last_error(lines[0]);
}

TEST_F(FlowTest, TunnelServiceThatStopsFailsTheConnectAndLeavesNothing) {
  start();
  sign_in();
  sandbox.set_install_state("STOPPED");
  const Lines lines = run({call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(json_matches(
      error_line(2, R"({"code":"tunnel_service_start_failed","details":@ANY@,"message":"The )"
                    R"(WireGuard tunnel service did not start, so the tunnel was removed again.",)"
                    R"("retryable":false})"),
      lines[0]))
      << lines[0];
  EXPECT_NE(lines[0].find("[TUN] [qn-hk-01] Unable to create network adapter"), std::string::npos);
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
  EXPECT_FALSE(fs::exists(sandbox.tunnels_dir() / "qn-hk-01.conf"));
  // lastError keeps it, also through a refresh: no tunnel is recorded.
  EXPECT_EQ(value_of("vpn_get_status"), kept_as_last_error(lines[0]));
}

TEST_F(FlowTest, ASlowTunnelStartStillConnects) {
  start();
  sign_in();
  sandbox.start_slowly(3);
  connect_hk(2);
  EXPECT_EQ(sandbox.service_state("WireGuardTunnel$qn-hk-01"), "RUNNING");
}

TEST_F(FlowTest, ConnectUsesTheServiceProfileAndReplacesTheOldTunnel) {
  start();
  sign_in();
  connect_hk(2);
  // The caller's name, title and material have no effect.
  const std::string status = connected_status();
  EXPECT_TRUE(lines_match(
      {status_event_line(status), ok_line(3, status)},
      run({call_line(3, "vpn_connect",
                     R"({"request":{"nodeId":"hk-01","displayName":"Mine","tunnelName":"mine",)"
                     R"("material":null}})")})));
  const auto runs = sandbox.invocations("wireguard.exe");
  ASSERT_GE(runs.size(), 3u);
  EXPECT_EQ(runs[1].args, (std::vector<std::string>{"/uninstalltunnelservice", "qn-hk-01"}));
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
  EXPECT_FALSE(fs::exists(sandbox.tunnels_dir() / "mine.conf"));
}

TEST_F(FlowTest, OldTunnelThatCannotBeRemovedStaysRecorded) {
  start();
  sign_in();
  connect_hk(2);
  sandbox.fail(Command::uninstall, 1, "uninstall refused");
  const Lines lines = run({call_line(3, "vpn_connect", R"({"request":{"nodeId":"tyo-02"}})")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(json_matches(error_line(3, R"({"code":"wireguard_command_failed",)"
                                         R"("details":@ANY@,"message":@ANY@,"retryable":true})"),
                           lines[0]));
  EXPECT_TRUE(json_matches(status_json("error", "正在为节点 tyo-02 申请专属 WireGuard 配置...",
                                       health_ready(), hk_tunnel(), "@ANY@"),
                           stored_status()));
  // The service still runs, so the next refresh finds it connected again.
  EXPECT_TRUE(json_matches(status_json("connected", "正在为节点 tyo-02 申请专属 WireGuard 配置...",
                                       health_ready(), hk_tunnel(), "null"),
                           value_of("vpn_get_status")));
}

// The backend's waits for a service, by a clock that moves only when it pauses between its
// queries (15 s a pause): the limits are reached after a fixed number of queries.
struct ServiceClock {
  std::chrono::steady_clock::time_point now{};
  std::function<void()> on_pause = [] {};
  ServiceStartWait wait() {
    ServiceStartWait w;
    w.interval = std::chrono::seconds(15);
    w.now = [this] { return now; };
    w.pause = [this](std::chrono::milliseconds time) {
      now += time;
      on_pause();
    };
    return w;
  }
};

// A tunnel whose service could not be confirmed removed: the tunnel and the error stay
// recorded until the service is gone.
class LeftTunnelTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    start();
    sign_in();
    auto guard = shell().managed_state()->lock();
    ASSERT_TRUE(guard);
    (*guard)->backend = DesktopBackend::windows(clock.wait());
  }
  static json::Value error_of(const std::string& line) {
    auto value = json::parse(line);
    EXPECT_TRUE(value && value->as_object() && value->as_object()->contains("error")) << line;
    return value && value->as_object() && value->as_object()->contains("error")
               ? value->as_object()->at("error")
               : json::Value();
  }
  static std::string text_of(const json::Value& error, const std::string& member) {
    const auto* object = error.as_object();
    const auto* text =
        object && object->contains(member) ? object->at(member).as_string() : nullptr;
    return text ? *text : std::string();
  }
  // The rejected call's error as lastError, the tunnel still recorded (not connected, no
  // figures), phase error and the given message.
  void recorded_with(const std::string& answer_line, std::string_view message) {
    const std::string stored = stored_status();
    EXPECT_TRUE(json_matches(
        status_json("error", message, health_ready(), hk_tunnel(false), "@ANY@"), stored))
        << stored;
    EXPECT_NE(stored.find(R"("stats":null)"), std::string::npos);
    auto status = json::parse(stored);
    ASSERT_TRUE(status);
    EXPECT_EQ(error_of(answer_line), status->as_object()->at("lastError"));
  }

  const std::string service = "WireGuardTunnel$qn-hk-01";
  const std::string connect_call = call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})");
  ServiceClock clock;
};

// A start still pending past the wait, and past the removal's wait after its uninstall marked
// it for deletion; it runs later.
TEST_F(LeftTunnelTest, StartPendingPastTheWaitThenRunning) {
  sandbox.hold_start();
  const Lines connected = run({connect_call});
  ASSERT_EQ(connected.size(), 1u);  // no event
  const json::Value error = error_of(connected[0]);
  EXPECT_EQ(text_of(error, "code"), "tunnel_service_not_removed");
  EXPECT_EQ(text_of(error, "message"),
            "The WireGuard tunnel failed to start and could not be removed; it may still be "
            "installed.");
  EXPECT_EQ(text_of(error, "details"),
            service + " is still installed (START_PENDING) after its uninstall.");
  recorded_with(connected[0], "本机应用 WireGuard 配置失败。");
  const std::string left = stored_status();

  // While it is pending the refresh keeps all that.
  EXPECT_EQ(value_of("vpn_get_status"), left);

  // The page's disconnect (no tunnel name: the recorded one) fails while it is pending and
  // reports nothing as gone.
  const Lines pending = run({call_line(3, "vpn_disconnect", R"({"request":{"tunnelName":null}})")});
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(text_of(error_of(pending[0]), "code"), "tunnel_service_not_removed");
  EXPECT_EQ(text_of(error_of(pending[0]), "details"),
            service + " is still installed (START_PENDING) after its uninstall.");
  recorded_with(pending[0], "本机应用 WireGuard 配置失败。");
  EXPECT_TRUE(sandbox.service_installed(service));

  // Once it runs, the refresh reports it connected, with its figures.
  sandbox.release_start(service, "RUNNING");
  const std::string running = value_of("vpn_get_status");
  EXPECT_TRUE(json_matches(status_json("connected", "本机应用 WireGuard 配置失败。", health_ready(),
                                       hk_tunnel(), "null"),
                           running))
      << running;
  EXPECT_NE(running.find(R"("endpoint":")"), std::string::npos) << running;

  // The next connect removes it before it installs the new one.
  sandbox.start_slowly(0);
  sandbox.clear_invocations();
  connect_hk(4);
  const auto runs = sandbox.invocations("wireguard.exe");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/uninstalltunnelservice", "qn-hk-01"}));
  EXPECT_EQ(runs[1].args[0], "/installtunnelservice");
  EXPECT_EQ(sandbox.service_state(service), "RUNNING");
  EXPECT_FALSE(sandbox.service_marked_for_deletion(service));
}

// A start that stopped, whose cleanup's UAC prompt the user declined: installed, stopped, with
// automatic start at the next boot.
TEST_F(LeftTunnelTest, StoppedWithTheCleanupsPromptDeclined) {
  sandbox.require_admin();
  sandbox.set_install_state("STOPPED");
  sandbox.decline_uac_for(Command::uninstall);
  const Lines connected = run({connect_call});
  ASSERT_EQ(connected.size(), 1u);
  const json::Value error = error_of(connected[0]);
  EXPECT_EQ(text_of(error, "code"), "tunnel_service_not_removed");
  EXPECT_TRUE(text_of(error, "details")
                  .starts_with("Uninstalling " + service +
                               " failed: " + errors::elevation_rejected("").message + "\n"))
      << text_of(error, "details");
  recorded_with(connected[0], "本机应用 WireGuard 配置失败。");
  const std::string left = stored_status();
  EXPECT_EQ(value_of("vpn_get_status"), left);  // stopped, still installed

  // Declined again: the disconnect fails with the prompt's error, the tunnel stays recorded.
  const Lines declined = run({call_line(3, "vpn_disconnect")});
  ASSERT_EQ(declined.size(), 1u);
  EXPECT_EQ(text_of(error_of(declined[0]), "code"), "wireguard_elevation_failed");
  recorded_with(declined[0], "本机应用 WireGuard 配置失败。");

  // Allowed: gone, and so is the record.
  sandbox.decline_uac(false);
  EXPECT_TRUE(disconnects(4, ""));
  EXPECT_FALSE(sandbox.service_installed(service));
  EXPECT_FALSE(fs::exists(sandbox.tunnels_dir() / "qn-hk-01.conf"));
}

TEST_F(FlowTest, DeviceNameFromComputerName) {
  struct Case {
    std::optional<std::string> computer_name;
    std::string device_name;
  };
  for (const Case& c :
       {Case{std::nullopt, "Windows Desktop"}, Case{"", ""}, Case{"Büro PC", "Büro PC"},
        Case{std::string("bad\xff"), "Windows Desktop"}}) {
    wgsim::set_env("COMPUTERNAME", c.computer_name);
    start();
    sign_in();
    service.clear_log();
    run({call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})")});
    const auto log = service.log();
    ASSERT_EQ(log.size(), 1u);
    std::string expected = "{\"deviceName\":";
    json::write_string(c.device_name, expected);
    EXPECT_TRUE(json_matches(
        expected + R"(,"deviceFingerprint":@ANY@,"platform":"windows","nodeId":"hk-01"})",
        log[0].body))
        << log[0].body;
  }
}

TEST_F(FlowTest, DisconnectWithoutTunnelCallsNoBackend) {
  start();
  for (const char* args : {"", R"({"request":null})", R"({"request":{"tunnelName":null}})"}) {
    EXPECT_TRUE(disconnects(1, args)) << args;
  }
  EXPECT_TRUE(sandbox.invocations("wireguard.exe").empty());
}

TEST_F(FlowTest, DisconnectWithoutRequestUsesTheActiveTunnel) {
  start();
  sign_in();
  connect_hk(2);
  EXPECT_TRUE(disconnects(3, R"({"request":{}})"));
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
}

TEST_F(FlowTest, DisconnectNamingAnotherTunnelStillClearsTheActiveOne) {
  start();
  sign_in();
  connect_hk(2);
  EXPECT_TRUE(disconnects(3, R"({"request":{"tunnelName":"other"}})"));
  // The named tunnel is the one looked up (it has no service); the active one stays installed.
  const auto queries = sandbox.invocations("sc.exe");
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back().args, (std::vector<std::string>{"query", "WireGuardTunnel$other"}));
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
}

TEST_F(FlowTest, FailedDisconnectThenStatusRecomputesThePhase) {
  start();
  sign_in();
  connect_hk(2);
  sandbox.fail(Command::uninstall, 1, "uninstall refused");
  const Lines lines = run({call_line(3, "vpn_disconnect")});
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix =
      "{\"id\":3,\"ok\":false,\"error\":{\"code\":\"wireguard_command_failed\"";
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  // Phase error with the tunnel and the message kept.
  EXPECT_TRUE(json_matches(
      status_json(
          "error", MESSAGE_CONNECTED_HK, health_ready(), hk_tunnel(),
          R"({"code":"wireguard_command_failed","message":@ANY@,"details":@ANY@,"retryable":true})"),
      stored_status()));
  // The service still runs: the refresh sets connected and clears the error.
  EXPECT_TRUE(json_matches(connected_status(), value_of("vpn_get_status")));
  // Stopped outside the program: idle, but still installed (it starts at the next boot),
  // so still recorded; removed outside it: the tunnel is cleared, the message kept.
  sandbox.set_service_state("WireGuardTunnel$qn-hk-01", "STOPPED");
  EXPECT_TRUE(json_matches(
      status_json("idle", MESSAGE_CONNECTED_HK, health_ready(), hk_tunnel(false), "null"),
      value_of("vpn_get_status")));
  EXPECT_NE(value_of("vpn_get_status").find(R"("stats":null)"), std::string::npos);
  sandbox.remove_service("WireGuardTunnel$qn-hk-01");
  EXPECT_EQ(value_of("vpn_get_status"),
            status_json("idle", MESSAGE_CONNECTED_HK, health_ready(), "null", "null"));
}

TEST_F(FlowTest, StatusWithoutRightsForWgShowStaysConnected) {
  start();
  sign_in();
  connect_hk(2);
  sandbox.wg_require_admin();
  EXPECT_TRUE(json_matches(connected_status(), value_of("vpn_get_status")));
}

TEST_F(FlowTest, StatusOnABackendOtherThanWindowsDropsTheTunnel) {
  start();
  sign_in();
  connect_hk(2);
  {
    auto guard = shell().managed_state()->lock();
    ASSERT_TRUE(guard);
    (*guard)->backend = DesktopBackend::unsupported("linux");
  }
  const std::string unsupported =
      R"({"provider":"unsupported","supported":false,"ready":false,"requiresAdmin":false,)"
      R"("configRoot":null,"wireguardExe":null,"wgExe":null,"notes":["Current platform linux )"
      R"(is not wired to a desktop WireGuard backend yet."]})";
  EXPECT_EQ(answer(3, "vpn_get_status"),
            ok_line(3, status_json("idle", MESSAGE_CONNECTED_HK, unsupported, "null", "null")));
}

TEST_F(FlowTest, FailingTunnelCheckKeepsPhaseAndTunnel) {
  start();
  sign_in();
  connect_hk(2);
  wgsim::set_env("ProgramFiles", std::nullopt);
  const std::string line = answer(3, "vpn_get_status");
  EXPECT_EQ(line.rfind("{\"id\":3,\"ok\":false,\"error\":{\"code\":", 0), 0u) << line;
  wgsim::set_env("ProgramFiles", wgsim::path_text(sandbox.program_files()));
  // Connected and the tunnel as before (the refresh with the programs back finds it running).
  EXPECT_TRUE(json_matches(connected_status(), value_of("vpn_get_status")));
}

TEST_F(FlowTest, InstallerDownloadThenInstallSendNoEvent) {
  start();
  sandbox.remove_wireguard();
  EXPECT_EQ(answer(1, "desktop_download_wireguard_installer"),
            error_line(1, app_error_json("download_url_missing",
                                         "WireGuard download URL is not available.", std::nullopt,
                                         false)));
  value_of("desktop_get_public_bootstrap");
  const std::string url = service.base_url() + "/downloads/wireguard-installer.exe";
  const std::string installer = wgsim::path_text(sandbox.installer_path());
  EXPECT_EQ(answer(2, "desktop_download_wireguard_installer"),
            ok_line(2, R"({"installed":false,"wireguardExe":")" +
                           wgsim::path_text(sandbox.wireguard_exe()) + R"(","wgExe":")" +
                           wgsim::path_text(sandbox.wg_exe()) +
                           R"(","installerCached":true,"installerPath":")" + installer +
                           R"(","downloadUrl":")" + url + R"("})"));
  // The double's bytes are no program; put the simulator's installer in their place.
  sandbox.place_installer();
  EXPECT_EQ(answer(3, "desktop_install_wireguard"),
            ok_line(3, R"({"installed":true,"wireguardExe":")" +
                           wgsim::path_text(sandbox.wireguard_exe()) + R"(","wgExe":")" +
                           wgsim::path_text(sandbox.wg_exe()) +
                           R"(","installerCached":true,"installerPath":")" + installer +
                           R"(","downloadUrl":null})"));
}

}  // namespace
}  // namespace qn::test
