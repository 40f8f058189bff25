/*
 * Helpers for driving the native side in-process. Free functions build host-protocol lines and the
 * JSON a test expects, and `json_matches` compares a line against a template whose "@ANY@" holes
 * each accept one JSON value. `HostFixture` saves and overrides five environment variables in its
 * constructor; `SetUp` starts the service double, points `QN_VPN_API_BASE` at it and installs
 * WireGuard into the sandbox; `start()` then builds the native side, which reads that environment.
 * Calls go in through `send` or `run`, and every line the shell writes is appended to a
 * mutex-guarded buffer that `take_lines` empties. The destructor drops the shell before it disarms
 * faults and restores the saved environment.
 */
#pragma once

// The native side in-process, as the headless host runs it, against the
// service double and the WireGuard simulator. Calls go in as host lines; every
// line the host writes is collected.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "headless_shell.hpp"
#include "host/fault_hook.hpp"
#include "lib/core/app.hpp"
#include "records/json_value.hpp"
#include "service_double/service_double.hpp"
#include "wgsim_fixture.hpp"

namespace qn::test {

using Lines = std::vector<std::string>;

// One call line of the host protocol.
inline std::string call_line(int id, std::string_view cmd, std::string_view args = {}) {
  // `args` is spliced in verbatim, so it must already be JSON text; when it is empty the "args"
  // member is omitted. For example, call_line(2, "vpn_connect") gives
  // {"id":2,"cmd":"vpn_connect"}.
  std::string line = "{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) + "\"";
  if (!args.empty()) line += ",\"args\":" + std::string(args);
  return line + "}";
}
inline std::string ok_line(int id, std::string_view value) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + std::string(value) + "}";
}
inline std::string error_line(int id, std::string_view error) {
  return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":" + std::string(error) + "}";
}
// The error here is a bare JSON string rather than an object; write_string adds the quotes and
// escapes.
inline std::string text_error_line(int id, std::string_view text) {
  std::string quoted;
  json::write_string(text, quoted);
  return error_line(id, quoted);
}
inline std::string status_event_line(std::string_view status) {
  return "{\"event\":\"vpn://status\",\"window\":\"main\",\"payload\":" + std::string(status) + "}";
}
inline std::string window_op_line(std::string_view op) {
  return "{\"window\":\"main\",\"op\":\"" + std::string(op) + "\"}";
}
// An AppError as JSON: as the page receives a rejection (members in byte
// order), or as a status's lastError (declaration order).
inline std::string error_json(std::string_view code, std::string_view message,
                              std::optional<std::string> details, bool retryable, bool byte_order) {
  // Both members are built first so they can be joined in either order. With byte_order set,
  // "details" comes before "message" because 'd' sorts before 'm'; otherwise message comes first.
  std::string message_member = "\"message\":";
  json::write_string(message, message_member);
  std::string details_member = "\"details\":";
  if (details) {
    json::write_string(*details, details_member);
  } else {
    details_member += "null";
  }
  std::string out = "{\"code\":";
  json::write_string(code, out);
  out += ',' + (byte_order ? details_member + ',' + message_member
                           : message_member + ',' + details_member);
  out += retryable ? ",\"retryable\":true}" : ",\"retryable\":false}";
  return out;
}
inline std::string app_error_json(std::string_view code, std::string_view message,
                                  std::optional<std::string> details, bool retryable) {
  return error_json(code, message, std::move(details), retryable, true);
}
inline std::string last_error_json(std::string_view code, std::string_view message,
                                   std::optional<std::string> details, bool retryable) {
  return error_json(code, message, std::move(details), retryable, false);
}

// `expected` with "@ANY@" standing for any one JSON value.
inline ::testing::AssertionResult json_matches(std::string_view expected, std::string_view actual) {
  // The template is split at each hole into literal parts, so n holes give n+1 parts. For example,
  // {"a":@ANY@} splits into {"a": and }.
  constexpr std::string_view hole = "@ANY@";
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = expected.find(hole, from);
    parts.push_back(expected.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) break;
    from = at + hole.size();
  }
  auto mismatch = [&] {
    return ::testing::AssertionFailure()
           << "\n  actual:   " << actual << "\n  expected: " << expected;
  };
  // The first literal must be a prefix of the actual text. A template with no hole has only this
  // part, and the final position check then demands exact equality.
  if (actual.substr(0, parts[0].size()) != parts[0]) return mismatch();
  std::size_t pos = parts[0].size();
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // Middle literals are searched forward from the current position and the first occurrence
    // wins. The last literal is anchored at the end, so {"a":@ANY@} against {"a":[1]} puts "}" at
    // offset 8.
    std::size_t next = last ? actual.size() - parts[i].size() : actual.find(parts[i], pos);
    if (next == std::string_view::npos || next < pos ||
        actual.substr(next, parts[i].size()) != parts[i])
      return mismatch();
    // The text between two literals must parse as JSON, so each hole stands for a parsed value and
    // not for arbitrary text.
    if (!json::parse(actual.substr(pos, next - pos))) return mismatch();
    pos = next + parts[i].size();
  }
  if (pos != actual.size()) return mismatch();
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult lines_match(const Lines& expected, const Lines& actual) {
  // On a count mismatch every actual line is listed, which shows the unexpected event or the
  // missing answer.
  if (expected.size() != actual.size()) {
    auto failure = ::testing::AssertionFailure()
                   << "expected " << expected.size() << " lines, got " << actual.size() << ":";
    for (const auto& line : actual) failure << "\n  " << line;
    return failure;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto result = json_matches(expected[i], actual[i]);
    // The failing line's index is appended to the mismatch message.
    if (!result) return result << "\n  (line " << i << ")";
  }
  return ::testing::AssertionSuccess();
}

inline constexpr std::string_view DEMO_LOGIN =
    R"({"request":{"email":"demo@quenli.test","password":"demo-pass-123"}})";

class HostFixture : public ::testing::Test {
 protected:
  HostFixture() {
    // These names are saved before anything is changed, so the destructor can restore them,
    // including ones that were unset (nullopt).
    for (const char* name :
         {"QN_VPN_API_BASE", "ZUVEDUV_API_BASE", "XDG_DATA_HOME", "HOME", "COMPUTERNAME"})
      saved_env_.emplace_back(name, wgsim::get_env(name));
    wgsim::set_env("ZUVEDUV_API_BASE", std::nullopt);
    wgsim::set_env("XDG_DATA_HOME", wgsim::path_text(sandbox.local_app_data()));
    wgsim::set_env("HOME", wgsim::path_text(sandbox.root()));
    wgsim::set_env("COMPUTERNAME", "ANN-PC");
  }

  ~HostFixture() override {
    // The shell goes first, so it is gone before faults are disarmed and the environment it read
    // is restored.
    shell_.reset();
#ifdef QN_TEST_HOOKS
    test_hooks::disarm_faults();
#endif
    for (const auto& [name, value] : saved_env_) wgsim::set_env(name, value);
  }

  void SetUp() override {
    ASSERT_TRUE(service.start());
    // The base URL is only known once the double has started, so `start()` must come after
    // `SetUp`.
    wgsim::set_env("QN_VPN_API_BASE", service.base_url());
    sandbox.install_wireguard();
  }

  // Builds the native side as the host does (reads the environment now).
  void start() {
    // A second call replaces the earlier shell, which is how tests restart the client. Both shells
    // write through the same `output_`, so lines keep collecting in one buffer.
    shell_ = std::make_unique<headless::HeadlessShell>(output_);
    auto started = start_native_side(*shell_);
    ASSERT_TRUE(started) << started.error();
  }

  headless::HeadlessShell& shell() {
    return *shell_;
  }

  // Hands one line to the host without waiting for long-running answers.
  void send(const std::string& line) {
    headless::handle_line(*shell_, line);
  }

  // Sends the lines, waits for every answer and returns what was written.
  Lines run(const Lines& calls) {
    for (const auto& line : calls) send(line);
    // Without this wait, answers to long-running calls could arrive after `take_lines` and be
    // missed or leak into the next `run`.
    shell_->wait_for_answers();
    return take_lines();
  }
  // The one answer of one call (and nothing else written).
  std::string answer(int id, std::string_view cmd, std::string_view args = {}) {
    Lines lines = run({call_line(id, cmd, args)});
    EXPECT_EQ(lines.size(), 1u);
    // If more than one line came back, the expectation fails, but the last line is still returned
    // so the test can go on comparing.
    return lines.empty() ? std::string() : lines.back();
  }
  // The value of a successful call.
  std::string value_of(std::string_view cmd, std::string_view args = {}) {
    // Id 0 is used and the envelope is stripped. For example, {"id":0,"ok":true,"value":{"x":1}}
    // yields {"x":1}, with the trailing brace dropped by the size minus one.
    std::string line = answer(0, cmd, args);
    const std::string prefix = "{\"id\":0,\"ok\":true,\"value\":";
    EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
    // An error line or a short line fails the prefix expectation above and returns an empty string
    // here.
    return line.size() > prefix.size() ? line.substr(prefix.size(), line.size() - prefix.size() - 1)
                                       : std::string();
  }

  // The controller's status as it is, without a refresh.
  std::string stored_status() {
    // The guard can be empty, so the test fails softly and gets an empty string instead of
    // dereferencing it.
    auto guard = shell_->managed_state()->lock();
    EXPECT_TRUE(guard);
    return guard ? json::to_compact((*guard)->status) : std::string();
  }

  Lines take_lines() {
    std::lock_guard lock(lines_mutex_);
    // Swapping in an empty vector means each `run` returns only the lines written since the
    // previous take.
    return std::exchange(lines_, {});
  }

  // Blocks until the service double has seen a request to `path` (a minute at most).
  void wait_for_request(std::string_view path) {
    // The double's log is polled every 10 ms until the deadline, and the test fails if no matching
    // request appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& request : service.log())
        if (request.path == path) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the service double saw no request to " << path << " within a minute";
  }

  void sign_in() {
    // Uses id 1 and accepts any value, so only success is checked.
    ASSERT_TRUE(json_matches(ok_line(1, "@ANY@"), answer(1, "desktop_login", DEMO_LOGIN)));
  }

  // Expected texts built from the sandbox's paths.
  std::string config_root() const {
    return wgsim::path_text(sandbox.local_app_data() / "VOVED" / "wireguard");
  }
  std::string health_ready() const {
    return R"({"provider":"wireguard-windows-tunnel-service","supported":true,"ready":true,)"
           R"("requiresAdmin":true,"configRoot":")" +
           config_root() + R"(","wireguardExe":")" + wgsim::path_text(sandbox.wireguard_exe()) +
           R"(","wgExe":")" + wgsim::path_text(sandbox.wg_exe()) +
           R"(","notes":["This backend shells out to the official WireGuard for Windows tunnel )"
           R"(service.","Real tunnel install/uninstall usually requires administrator rights on )"
           R"(Windows."]})";
  }
  // The tunnel the service double provisions for hk-01, with `stats` open.
  std::string hk_tunnel(bool connected = true) const {
    // `stats` is left as a hole, so this text is only usable through `json_matches`. Passing false
    // yields the shape of an installed tunnel whose service is stopped.
    return R"({"nodeId":"hk-01","displayName":"香港 01","tunnelName":"qn-hk-01",)"
           R"("serviceName":"WireGuardTunnel$qn-hk-01","connected":)" +
           std::string(connected ? "true" : "false") + R"(,"configPath":")" +
           wgsim::path_text(sandbox.tunnels_dir() / "qn-hk-01.conf") + R"(","stats":@ANY@})";
  }
  static std::string status_json(std::string_view phase, std::string_view message,
                                 std::string_view backend, std::string_view tunnel,
                                 std::string_view last_error) {
    // Every argument is inserted unescaped. Backend, tunnel and last_error must be JSON text, and
    // phase and message are wrapped in quotes as they are.
    return R"({"phase":")" + std::string(phase) + R"(","bridgeMessage":")" + std::string(message) +
           R"(","backend":)" + std::string(backend) + R"(,"activeTunnel":)" + std::string(tunnel) +
           R"(,"lastError":)" + std::string(last_error) + "}";
  }

  wgsim::Sandbox sandbox;
  qn::testing::ServiceDouble service;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  std::mutex lines_mutex_;
  Lines lines_;
  // The mutex serialises appends from the shell against `take_lines`, so lines written
  // concurrently are neither lost nor read half-built.
  headless::LineOutput output_{[this](std::string_view line) {
    std::lock_guard lock(lines_mutex_);
    lines_.emplace_back(line);
  }};
  std::unique_ptr<headless::HeadlessShell> shell_;
};

inline constexpr std::string_view MESSAGE_READY_TEXT =
    "客户端已就绪，请登录后获取你的专属连接配置。";
inline constexpr std::string_view MESSAGE_CONNECTED_HK =
    "已连接到 香港 01，专属 WireGuard 隧道已生效。";
inline constexpr std::string_view MESSAGE_DISCONNECTED_TEXT = "WireGuard 隧道已断开。";

}  // namespace qn::test
