// Workers, the controller lock and what an abnormal end leaves behind.

#include <atomic>
#include <future>
#include <stdexcept>

#include "host/tasks.hpp"
#include "host_fixture.hpp"
#include "lib/core/command_table.hpp"
#include "records/messages.hpp"

namespace qn::test {
namespace {

using namespace std::chrono_literals;

TEST(TaskRunnerTest, ReportTexts) {
  EXPECT_EQ((JoinError{7, JoinError::Kind::cancelled, std::nullopt}.report()),
            "task 7 was cancelled");
  EXPECT_EQ((JoinError{8, JoinError::Kind::panicked, std::nullopt}.report()), "task 8 panicked");
  EXPECT_EQ((JoinError{9, JoinError::Kind::panicked, "bad \"x\"\\\n"}.report()),
            R"(task 9 panicked with message "bad \"x\"\\\n")");
  // Every control character is escaped: JSON's set, DEL and the C1 controls.
  EXPECT_EQ((JoinError{10, JoinError::Kind::panicked, "a\x01\x7f\u0085\u00e9\t"}.report()),
            R"(task 10 panicked with message "a\u0001\u007f\u0085é\t")");
}

TEST(TaskRunnerTest, ResultsAndAbnormalEndsReachTheContinuation) {
  TaskRunner runner(2);
  std::promise<int> value;
  std::promise<std::string> thrown, silent;
  const auto first = runner.spawn<int>(
      [] { return 42; }, [&](std::expected<int, JoinError> r) { value.set_value(r.value_or(-1)); });
  const auto second = runner.spawn<int>(
      []() -> int { throw std::runtime_error("boom"); },
      [&](std::expected<int, JoinError> r) { thrown.set_value(r ? "" : r.error().report()); });
  const auto third = runner.spawn<int>(
      []() -> int { throw 5; },
      [&](std::expected<int, JoinError> r) { silent.set_value(r ? "" : r.error().report()); });
  // A thrown text is the message, as an exception's own text is.
  std::promise<std::string> text, literal;
  const auto fourth = runner.spawn<int>(
      []() -> int { throw std::string("lost"); },
      [&](std::expected<int, JoinError> r) { text.set_value(r ? "" : r.error().report()); });
  const auto fifth = runner.spawn<int>(
      []() -> int { throw "gone"; },
      [&](std::expected<int, JoinError> r) { literal.set_value(r ? "" : r.error().report()); });
  EXPECT_EQ(text.get_future().get(),
            "task " + std::to_string(fourth) + " panicked with message \"lost\"");
  EXPECT_EQ(literal.get_future().get(),
            "task " + std::to_string(fifth) + " panicked with message \"gone\"");
  EXPECT_EQ(value.get_future().get(), 42);
  EXPECT_EQ(thrown.get_future().get(),
            "task " + std::to_string(second) + " panicked with message \"boom\"");
  EXPECT_EQ(silent.get_future().get(), "task " + std::to_string(third) + " panicked");
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);
}

TEST(TaskRunnerTest, QueuedTasksAreCancelledAtShutdown) {
  auto runner = std::make_unique<TaskRunner>(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::atomic<bool> first_done{false};
  std::promise<std::string> second;
  runner->spawn<int>(
      [&] {
        started.set_value();
        released.wait();
        return 1;
      },
      [&](std::expected<int, JoinError> r) { first_done = r.has_value(); });
  const auto id = runner->spawn<int>(
      [] { return 2; },
      [&](std::expected<int, JoinError> r) { second.set_value(r ? "ran" : r.error().report()); });
  started.get_future().wait();
  std::thread stopper([&] { runner.reset(); });
  EXPECT_EQ(second.get_future().get(), "task " + std::to_string(id) + " was cancelled");
  release.set_value();
  stopper.join();
  EXPECT_TRUE(first_done);
}

class ConcurrencyTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    start();
    sign_in();
  }
  static std::string connect_line(int id, std::string_view node) {
    return call_line(id, "vpn_connect", R"({"request":{"nodeId":")" + std::string(node) + "\"}}");
  }
  std::string poisoned(int id) const {
    return error_line(id, app_error_json("state_poisoned",
                                         "The desktop VPN controller state is no longer available.",
                                         std::nullopt, false));
  }
  // Every controller command is refused, without events; the window commands still work.
  void expect_poisoned_everywhere() {
    int id = 100;
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {"desktop_get_auth", ""},
             {"vpn_get_status", ""},
             {"bootstrap_state", ""},
             {"desktop_login", std::string(DEMO_LOGIN)},
             {"vpn_connect", R"({"request":{"nodeId":"hk-01"}})"},
             {"vpn_disconnect", ""},
             {"desktop_install_wireguard", ""},
             {"desktop_download_wireguard_installer", ""}}) {
      EXPECT_EQ(run({call_line(id, cmd, args)}), (Lines{poisoned(id)})) << cmd;
      ++id;
    }
    EXPECT_EQ(
        run({call_line(id, "desktop_hide_window"), call_line(id + 1, "desktop_minimize_window")}),
        (Lines{window_op_line("hide"), ok_line(id, "null"), window_op_line("minimize"),
               ok_line(id + 1, "null")}));
  }
};

TEST_F(ConcurrencyTest, SynchronousCommandWaitsForTheWorkerWindowCommandsDoNot) {
  // The double holds the connect's answer until the test lets it go.
  service.set_scenario("/api/client/session", qn::testing::Scenario::late_head(10min));
  send(connect_line(2, "hk-01"));
  wait_for_request("/api/client/session");  // the worker now holds the lock
  send(call_line(3, "desktop_hide_window"));
  EXPECT_EQ(take_lines(), (Lines{window_op_line("hide"), ok_line(3, "null")}));

  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
  // Lets the connect go on, most likely while the call below already waits for the lock
  // (the outcome is the same if it does not wait yet: the connect holds the lock).
  auto release = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(200ms);
    service.release_delays();
  });
  // Returns only once the connect has released the lock, so its tunnel is in place by then.
  send(call_line(4, "desktop_get_auth"));
  EXPECT_TRUE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
  release.wait();
  shell().wait_for_answers();
  Lines lines = take_lines();
  ASSERT_EQ(lines.size(), 3u);
  // The connect's event and answer come after its release of the lock, so the
  // two answers may be written in either order; the event precedes its answer.
  auto position = [&](std::string_view prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  const int event = position("{\"event\":\"vpn://status\"");
  const int connect = position("{\"id\":2,\"ok\":true");
  EXPECT_GE(event, 0);
  EXPECT_GT(connect, event);
  EXPECT_GE(position("{\"id\":4,\"ok\":true,\"value\":{\"loggedIn\":true"), 0);
}

TEST_F(ConcurrencyTest, BackToBackConnectsBothRunAndEachSendsItsEvent) {
  const Lines lines = run({connect_line(2, "hk-01"), connect_line(3, "tyo-02")});
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> events;
  int answers = 0;
  for (const auto& line : lines) {
    auto value = json::parse(line);
    ASSERT_TRUE(value) << line;
    const auto& object = *value->as_object();
    if (object.contains("event")) {
      events.push_back(json::write_compact(object.at("payload")));
      continue;
    }
    ++answers;
    ASSERT_EQ(object.at("ok"), json::Value(true)) << line;
    // Its own event came before it.
    const std::string result = json::write_compact(object.at("value"));
    EXPECT_NE(std::find(events.begin(), events.end(), result), events.end()) << line;
  }
  EXPECT_EQ(events.size(), 2u);
  EXPECT_EQ(answers, 2);
  // The later one replaced the earlier tunnel.
  EXPECT_EQ(sandbox.service_installed("WireGuardTunnel$qn-hk-01") +
                sandbox.service_installed("WireGuardTunnel$qn-tyo-02"),
            1);
}

// Answers come in the order in which the commands obtained the controller: a
// job that takes the lock after a connect cannot answer between the connect's
// event and its answer, and neither can a synchronous command waiting behind it.
TEST_F(ConcurrencyTest, AnswersFollowTheOrderOfTheLock) {
  const std::string download_missing = error_line(
      0, app_error_json("download_url_missing", "WireGuard download URL is not available.",
                        std::nullopt, false));
  for (int round = 0; round < 15; ++round) {
    service.set_scenario("/api/client/session", qn::testing::Scenario::late_head(30ms));
    service.clear_log();
    const int id = 10 * round;
    send(connect_line(id + 1, round % 2 ? "hk-01" : "tyo-02"));
    wait_for_request("/api/client/session");  // the connect now holds the lock
    send(call_line(id + 2, "desktop_download_wireguard_installer"));
    send(call_line(id + 3, "vpn_get_backend_health"));
    shell().wait_for_answers();
    const Lines lines = take_lines();
    ASSERT_EQ(lines.size(), 4u) << round;
    EXPECT_EQ(lines[0].rfind("{\"event\":\"vpn://status\"", 0), 0u) << round;
    EXPECT_EQ(lines[1].rfind("{\"id\":" + std::to_string(id + 1) + ",\"ok\":true", 0), 0u) << round;
    // The download may take the lock before or after the status check.
    const std::string download = "{\"id\":" + std::to_string(id + 2) + ",";
    const std::string health = "{\"id\":" + std::to_string(id + 3) + ",\"ok\":true";
    EXPECT_TRUE((lines[2].rfind(download, 0) == 0 && lines[3].rfind(health, 0) == 0) ||
                (lines[2].rfind(health, 0) == 0 && lines[3].rfind(download, 0) == 0))
        << round << "\n"
        << lines[2] << "\n"
        << lines[3];
    for (const auto& line : {lines[2], lines[3]}) {
      if (line.rfind(download, 0) == 0) {
        EXPECT_EQ(line, download + download_missing.substr(std::string("{\"id\":0,").size()));
      }
    }
  }
}

#ifdef QN_TEST_HOOKS

TEST_F(ConcurrencyTest, WorkerThatThrowsPoisonsTheController) {
  test_hooks::arm_fault("vpn_connect", "boom \"quoted\"\n");
  const Lines lines = run({connect_line(2, "hk-01")});
  ASSERT_EQ(lines.size(), 1u);
  auto value = json::parse(lines[0]);
  ASSERT_TRUE(value);
  const auto& error = *value->as_object()->at("error").as_object();
  EXPECT_EQ(error.at("code"), json::Value("runtime_join_failed"));
  EXPECT_EQ(error.at("message"),
            json::Value("The background desktop VPN task did not finish cleanly."));
  EXPECT_EQ(error.at("retryable"), json::Value(false));
  const std::string details = *error.at("details").as_string();
  const std::string tail = R"( panicked with message "boom \"quoted\"\n")";
  EXPECT_EQ(details.rfind("task ", 0), 0u) << details;
  ASSERT_GT(details.size(), tail.size());
  EXPECT_EQ(details.substr(details.size() - tail.size()), tail) << details;
  expect_poisoned_everywhere();
}

TEST_F(ConcurrencyTest, WorkerThatThrowsWithoutMessage) {
  test_hooks::arm_fault("desktop_install_wireguard", std::nullopt);
  const Lines lines = run({call_line(2, "desktop_install_wireguard")});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(json_matches(error_line(2, R"({"code":"runtime_join_failed","details":@ANY@,)"
                                         R"("message":"The background desktop VPN task did not )"
                                         R"(finish cleanly.","retryable":false})"),
                           lines[0]));
  auto value = json::parse(lines[0]);
  const std::string details =
      *value->as_object()->at("error").as_object()->at("details").as_string();
  EXPECT_EQ(details.rfind("task ", 0), 0u);
  EXPECT_EQ(details.substr(details.size() - 9), " panicked") << details;
  EXPECT_EQ(run({call_line(3, "desktop_get_auth")}), (Lines{poisoned(3)}));
}

TEST_F(ConcurrencyTest, SynchronousBodyThatThrowsIsRejectedAndPoisons) {
  test_hooks::arm_fault("vpn_get_status", "status fault");
  EXPECT_EQ(run({call_line(2, "vpn_get_status")}),
            (Lines{text_error_line(2, INTERNAL_ERROR_TEXT)}));
  expect_poisoned_everywhere();
}

#endif

}  // namespace
}  // namespace qn::test
