// Sign-in to sign-out through the command table, and the failure rows of the
// connect, disconnect and status operations.

#include <filesystem>
#include <fstream>

#include "host_fixture.hpp"
#include "support/service_clock.hpp"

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
  EXPECT_TRUE(json_matches(error_line(3, R"({"code":"tunnel_service_not_removed",)"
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

// A tunnel whose service could not be confirmed removed: the tunnel and the error stay
// recorded until the service is gone.
class LeftTunnelTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    start();
    use_clock();
    sign_in();
  }
  // The backend waits by the test's clock.
  void use_clock() {
    auto guard = shell().managed_state()->lock();
    ASSERT_TRUE(guard);
    (*guard)->backend = DesktopBackend::windows(clock.wait());
  }
  // The client started again (its tunnel of the earlier run is not adopted).
  void restart() {
    start();
    use_clock();
    EXPECT_EQ(value_of("vpn_get_status"),
              status_json("idle", MESSAGE_READY_TEXT, health_ready(), "null", "null"));
  }
  static json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value && value->as_object()) << text;
    return value && value->as_object() ? std::move(*value) : json::Value(json::Object{});
  }
  static const json::Value& member(const json::Value& object, const std::string& name) {
    static const json::Value NONE;
    const auto* members = object.as_object();
    return members && members->contains(name) ? members->at(name) : NONE;
  }
  static std::string text_of(const json::Value& object, const std::string& name) {
    const auto* text = member(object, name).as_string();
    return text ? *text : std::string();
  }
  static json::Value error_of(const std::string& line) { return member(parsed(line), "error"); }
  // The one line of a call that fails (no event), as its error.
  json::Value fails(const std::string& call) {
    const Lines lines = run({call});
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? json::Value() : error_of(lines[0]);
  }
  // The status names the hk-01 tunnel, in the phase given; a running one with its figures,
  // else without; lastError as given (null: none).
  void names_the_tunnel(const std::string& status_text, std::string_view phase,
                        const json::Value& last_error) {
    const json::Value status = parsed(status_text);
    const json::Value& tunnel = member(status, "activeTunnel");
    EXPECT_EQ(text_of(status, "phase"), phase) << status_text;
    EXPECT_EQ(text_of(tunnel, "tunnelName"), "qn-hk-01") << status_text;
    const bool running = phase == "connected";
    EXPECT_EQ(member(tunnel, "connected").as_bool() && *member(tunnel, "connected").as_bool(),
              running)
        << status_text;
    EXPECT_EQ(member(member(tunnel, "stats"), "endpoint").as_string() != nullptr, running)
        << status_text;
    EXPECT_EQ(member(status, "lastError"), last_error) << status_text;
  }
  // Nothing left: no service, no file.
  void gone() {
    EXPECT_FALSE(sandbox.service_installed(service));
    EXPECT_FALSE(fs::exists(sandbox.tunnels_dir() / "qn-hk-01.conf"));
  }

  const std::string service = "WireGuardTunnel$qn-hk-01";
  const std::string connect_call = call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})");
  ServiceClock clock;
};

// Each way a removal can fail, on each path that removes: the tunnel is recorded with the error
// whatever the cause; a retry that meets the same cause fails the same way; the status names it
// while its service is starting, stopped or running (connected, with its figures); the next
// disconnect removes it, or the next connect replaces it.
TEST_F(LeftTunnelTest, EveryRemovalThatCannotBeConfirmedKeepsTheTunnel) {
  enum class Path { disconnect, takedown, before_install, failed_start };
  enum class Cause { outlasted, declined, query_failed, uninstall_failed };
  const std::pair<Path, const char*> paths[] = {{Path::disconnect, "disconnect"},
                                                {Path::takedown, "connect's takedown"},
                                                {Path::before_install, "connect before installing"},
                                                {Path::failed_start, "a failed start's cleanup"}};
  const std::pair<Cause, const char*> causes[] = {{Cause::outlasted, "wait outlasted"},
                                                  {Cause::declined, "prompt declined"},
                                                  {Cause::query_failed, "query failed"},
                                                  {Cause::uninstall_failed, "uninstall failed"}};
  const std::string uninstalling = "Uninstalling " + service + " failed: ";
  const auto details_say = [&](Cause cause, const std::string& details) {
    switch (cause) {
      case Cause::outlasted:
        return details == service + " is still installed (START_PENDING) after its uninstall.";
      case Cause::declined:
        return details.starts_with(uninstalling + errors::elevation_rejected("").message + "\n") &&
               details.find("The operation was canceled by the user.") != std::string::npos;
      case Cause::query_failed:
        return details.starts_with("Querying " + service +
                                   " failed: WireGuard command sc.exe returned a non-zero exit "
                                   "status.\n") &&
               details.find("Access is denied.") != std::string::npos;
      case Cause::uninstall_failed:
        return details.starts_with(uninstalling + "WireGuard command ") &&
               details.ends_with("stderr=Error: in use");
    }
    return false;
  };
  int id = 10;
  int round = 0;
  for (const auto& [path, path_name] : paths) {
    for (const auto& [cause, cause_name] : causes) {
      SCOPED_TRACE(std::string(path_name) + ", " + cause_name);
      clock.pauses = 0;
      clock.on_pause = [] {};
      if (path != Path::failed_start) connect_hk(++id);
      if (path == Path::before_install) restart();

      // The cause, for the removal of a running service or, after a failed start, of the new one.
      const bool after_start = path == Path::failed_start;
      switch (cause) {
        case Cause::outlasted:
          after_start ? sandbox.hold_start() : sandbox.set_service_state(service, "START_PENDING");
          break;
        case Cause::declined:
          sandbox.require_admin();
          sandbox.decline_uac_for(Command::uninstall);
          if (after_start) sandbox.set_install_state("STOPPED");
          break;
        case Cause::query_failed:
          if (!after_start) {
            sandbox.fail_queries();
            break;
          }
          // From the start wait's first pause on, after the install.
          sandbox.hold_start();
          clock.on_pause = [&] {
            if (clock.pauses == 1) sandbox.fail_queries();
          };
          break;
        case Cause::uninstall_failed:
          sandbox.fail(Command::uninstall, 1, "Error: in use\r\n");
          if (after_start) sandbox.set_install_state("STOPPED");
          break;
      }

      const std::string call =
          path == Path::disconnect ? call_line(++id, "vpn_disconnect")
          : path == Path::takedown
              ? call_line(++id, "vpn_connect", R"({"request":{"nodeId":"tyo-02"}})")
              : call_line(++id, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})");
      const json::Value error = fails(call);
      EXPECT_EQ(text_of(error, "code"), "tunnel_service_not_removed");
      EXPECT_EQ(text_of(error, "message"),
                errors::tunnel_service_not_removed(
                    after_start ? TunnelRemoval::failed_start : TunnelRemoval::tunnel, "", true)
                    .message);
      EXPECT_TRUE(details_say(cause, text_of(error, "details"))) << text_of(error, "details");
      EXPECT_EQ(member(error, "retryable"), json::Value(true));
      const json::Value stored = parsed(stored_status());
      EXPECT_EQ(text_of(stored, "phase"), "error");
      EXPECT_EQ(text_of(member(stored, "activeTunnel"), "tunnelName"), "qn-hk-01");
      EXPECT_EQ(member(stored, "lastError"), error);
      EXPECT_TRUE(sandbox.service_installed(service));

      // Tried again while the cause remains: the same failure, the tunnel still recorded.
      const json::Value again = fails(call_line(++id, "vpn_disconnect"));
      EXPECT_EQ(text_of(again, "code"), "tunnel_service_not_removed");
      EXPECT_EQ(text_of(member(parsed(stored_status()), "activeTunnel"), "tunnelName"), "qn-hk-01");

      // A status whose query fails answers its error and keeps the tunnel.
      if (cause == Cause::query_failed) {
        sandbox.fail_queries();
        const json::Value unread = fails(call_line(++id, "vpn_get_status"));
        EXPECT_EQ(text_of(unread, "message"),
                  "WireGuard command sc.exe returned a non-zero exit status.");
        EXPECT_EQ(text_of(member(parsed(stored_status()), "activeTunnel"), "tunnelName"),
                  "qn-hk-01");
      }

      // The cause gone, the status follows the service, keeping the tunnel until it is gone.
      clock.on_pause = [] {};
      sandbox.fail_queries(false);
      sandbox.reset(Command::uninstall);
      sandbox.decline_uac(false);
      sandbox.allow_without_admin();
      sandbox.set_install_state("RUNNING");
      sandbox.start_slowly(0);
      for (const char* state : {"START_PENDING", "STOPPED"}) {
        sandbox.set_service_state(service, state);
        names_the_tunnel(value_of("vpn_get_status"), "error",
                         member(parsed(stored_status()), "lastError"));
      }
      sandbox.set_service_state(service, "RUNNING");
      names_the_tunnel(value_of("vpn_get_status"), "connected", json::Value());

      if (++round % 2 == 0) {
        EXPECT_TRUE(disconnects(++id, ""));
        gone();
        continue;
      }
      // The next connect removes it before it installs anew.
      sandbox.clear_invocations();
      connect_hk(++id);
      const auto runs = sandbox.invocations("wireguard.exe");
      ASSERT_EQ(runs.size(), 2u);
      EXPECT_EQ(runs[0].args, (std::vector<std::string>{"/uninstalltunnelservice", "qn-hk-01"}));
      EXPECT_EQ(runs[1].args[0], "/installtunnelservice");
      EXPECT_EQ(sandbox.service_state(service), "RUNNING");
      EXPECT_FALSE(sandbox.service_marked_for_deletion(service));
      EXPECT_TRUE(disconnects(++id, ""));
      gone();
    }
  }
}

// The page sends the recorded tunnel's name; any other caller may name another. The recorded
// one goes first, so that no disconnect answers ok while its service may remain; a named one
// whose service may be left becomes the recorded one.
TEST_F(LeftTunnelTest, DisconnectNamingAnotherTunnel) {
  const std::string other = call_line(3, "vpn_disconnect", R"({"request":{"tunnelName":"Other"}})");
  // Both go, the named one looked up by its sanitised name.
  connect_hk(2);
  EXPECT_TRUE(disconnects(3, R"({"request":{"tunnelName":"Other"}})"));
  gone();
  const auto queries = sandbox.invocations("sc.exe");
  ASSERT_FALSE(queries.empty());
  EXPECT_EQ(queries.back().args, (std::vector<std::string>{"query", "WireGuardTunnel$other"}));

  // A recorded tunnel still starting (connect gave up waiting): the disconnect fails.
  sandbox.hold_start();
  ASSERT_EQ(text_of(fails(connect_call), "code"), "tunnel_service_not_removed");
  const json::Value pending = fails(other);
  EXPECT_EQ(text_of(pending, "details"),
            service + " is still installed (START_PENDING) after its uninstall.");
  names_the_tunnel(value_of("vpn_get_status"), "error", pending);
  sandbox.release_start(service, "RUNNING");
  names_the_tunnel(value_of("vpn_get_status"), "connected", json::Value());
  EXPECT_TRUE(disconnects(4, R"({"request":{"tunnelName":"Other"}})"));
  gone();

  // A tunnel of an earlier run that a disconnect names and cannot remove is recorded by its
  // name, connected while it runs, and the next disconnect removes it.
  sandbox.start_slowly(0);
  connect_hk(5);
  restart();
  sandbox.fail(Command::uninstall, 1, "Error: in use\r\n");
  const json::Value left =
      fails(call_line(6, "vpn_disconnect", R"({"request":{"tunnelName":"qn-hk-01"}})"));
  EXPECT_EQ(text_of(left, "code"), "tunnel_service_not_removed");
  const json::Value status = parsed(value_of("vpn_get_status"));
  EXPECT_EQ(text_of(status, "phase"), "connected");
  EXPECT_EQ(text_of(member(status, "activeTunnel"), "displayName"), "qn-hk-01");
  EXPECT_EQ(text_of(member(status, "activeTunnel"), "serviceName"), service);
  sandbox.reset(Command::uninstall);
  EXPECT_TRUE(disconnects(7, ""));
  gone();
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

TEST_F(FlowTest, FailedDisconnectThenStatusRecomputesThePhase) {
  start();
  sign_in();
  connect_hk(2);
  sandbox.fail(Command::uninstall, 1, "uninstall refused");
  const Lines lines = run({call_line(3, "vpn_disconnect")});
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix =
      "{\"id\":3,\"ok\":false,\"error\":{\"code\":\"tunnel_service_not_removed\"";
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  // Phase error with the tunnel and the message kept.
  EXPECT_TRUE(json_matches(
      status_json(
          "error", MESSAGE_CONNECTED_HK, health_ready(), hk_tunnel(),
          R"({"code":"tunnel_service_not_removed","message":@ANY@,"details":@ANY@,"retryable":true})"),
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
