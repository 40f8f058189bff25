// The qn-headless-host program itself: its line protocol, the end of input, the
// exit request and a whole session, against the service double and the simulator.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_fixture.hpp"

// Declared so that posix_spawn hands the child this process's own environment; the fault test
// depends on it, since a variable set just before a HostProcess is built reaches only that child.
extern char** environ;

namespace qn::test {
namespace {

using namespace std::chrono_literals;

// The host as a child process with its standard input and output on pipes.
class HostProcess {
 public:
  // The parent writes to in[1], which the child reads as standard input, and reads out[0], which
  // the child writes as standard output.
  HostProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // File actions run in the order they were added, so these closes follow the dup2s and drop
    // only the original descriptors. If the child kept in[1] open, it would hold a writer on its
    // own input and never see end of input.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // As from a shell: SIGPIPE at its default, whatever this test process set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // The default set takes effect only together with the POSIX_SPAWN_SETSIGDEF flag set on the
    // next line; without both, an ignored SIGPIPE in the test runner would pass to the host.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(QN_HEADLESS_HOST_EXE), nullptr};
    const int spawned =
        posix_spawn(&pid_, QN_HEADLESS_HOST_EXE, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends, so that close_input gives the host end of input and
    // reads here see end of output once the host closes its standard output.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) throw std::runtime_error("posix_spawn");
  }
  // Kills and reaps only when wait() never ran, so a test that fails early leaves no host behind;
  // after wait() the pid is already reaped.
  ~HostProcess() {
    close_input();
    if (output_ >= 0) close(output_);
    if (pid_ > 0 && !exit_code_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void write_line(const std::string& line) {
    const std::string text = line + "\n";
    // A short write fails the test, and ASSERT_EQ returns only from this method, not from the
    // test.
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Stops reading: whatever the host writes from now on goes to a closed pipe.
  void close_output() {
    if (output_ >= 0) close(output_);
    output_ = -1;
  }
  // The next output line, or nothing at the end of output or after `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit = 60s) {
    // A single deadline bounds the whole call, not each poll, so several partial reads still
    // finish within `limit`.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Lines already buffered are returned before any new read, so one read that brings several
      // lines serves several calls.
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_, POLLIN, 0};
      // poll gives 0 on timeout and -1 on error; both end the wait with no line.
      if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = read(output_, chunk, sizeof chunk);
      // A read of 0 means the host closed its standard output, which ends the output; any bytes
      // after the last newline stay in buffer_.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Stops early at end of output or on a timeout, so the result can hold fewer than `count` lines;
  // callers catch this by comparing with the expected lines.
  Lines read_lines(std::size_t count) {
    Lines lines;
    while (lines.size() < count) {
      auto line = read_line();
      if (!line) break;
      lines.push_back(std::move(*line));
    }
    return lines;
  }
  // Everything up to the end of output, then the exit code.
  Lines read_to_end() {
    Lines lines;
    while (auto line = read_line()) lines.push_back(std::move(*line));
    return lines;
  }
  // An exit by signal maps to -1, so a crashed host fails the checks for code 0. Setting
  // exit_code_ also keeps the destructor from killing the reaped pid.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::optional<int> exit_code_;
};

class HostProcessTest : public HostFixture {};

// One answer per line, in input order. A line that is not a valid call answers with id null even
// when it carries an id, as {"id":5} and {"id":6,"cmd":7} show. The minimise call writes a window
// operation line before its answer.
TEST_F(HostProcessTest, LinesInAnswersOutEndOfInputExitsZero) {
  HostProcess host;
  for (const char* line : {
           R"({"id":"a","cmd":"desktop_get_plans"})",
           R"({"cmd":"desktop_get_plans","args":{}})",
           R"({"id":{"n":[1,true,null]},"cmd":"nope"})",
           "",
           "not json",
           R"([1,2])",
           R"({"id":5})",
           R"({"id":6,"cmd":7})",
           R"({"id":7,"cmd":"desktop_login"})",
           R"({"id":8,"cmd":"desktop_minimize_window"})",
       })
    host.write_line(line);
  // Input closes before anything is read: the host must answer every line and then exit with code
  // 0 on end of input.
  host.close_input();
  const Lines lines = host.read_to_end();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_TRUE(lines_match(
      {
          R"({"id":"a","ok":true,"value":[]})",
          R"({"id":null,"ok":true,"value":[]})",
          R"({"id":{"n":[1,true,null]},"ok":false,"error":"Command nope not found"})",
          R"({"id":null,"ok":false,"error":@ANY@})",
          R"({"id":null,"ok":false,"error":"invalid call line: expected a JSON object"})",
          R"({"id":null,"ok":false,"error":"invalid call line: expected a member \"cmd\" holding the command name"})",
          R"({"id":null,"ok":false,"error":"invalid call line: expected a member \"cmd\" holding the command name"})",
          text_error_line(7,
                          "invalid args `request` for command `desktop_login`: command "
                          "desktop_login missing required key request"),
          window_op_line("minimize"),
          ok_line(8, "null"),
      },
      lines));
}

TEST_F(HostProcessTest, EndOfInputWaitsForTheAnswersStillDue) {
  // The session answer arrives 300 ms late, so login is still in flight when input ends; the host
  // must still write all three lines (login answer, status event, connect answer) before it exits.
  service.set_scenario("/api/client/session", qn::testing::Scenario::late_head(300ms));
  HostProcess host;
  host.write_line(call_line(1, "desktop_login", DEMO_LOGIN));
  host.write_line(call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})"));
  host.close_input();
  const Lines lines = host.read_to_end();
  EXPECT_EQ(host.wait(), 0);
  ASSERT_EQ(lines.size(), 3u);
  // rfind(prefix, 0) == 0 checks that the line starts with the prefix.
  EXPECT_EQ(lines[1].rfind("{\"event\":\"vpn://status\",\"window\":\"main\",\"payload\":{", 0), 0u);
  EXPECT_EQ(lines[2].rfind("{\"id\":2,\"ok\":true,\"value\":{\"phase\":\"connected\"", 0), 0u);
}

// Input stays open. The quit call alone ends the program: {"exit":0} comes before the answer to
// call 1, and call 2 gets no answer.
TEST_F(HostProcessTest, QuitEndsTheProgramWithCodeZero) {
  HostProcess host;
  host.write_line(call_line(1, "desktop_quit_app"));
  host.write_line(call_line(2, "vpn_get_status"));
  const Lines lines = host.read_to_end();
  EXPECT_EQ(host.wait(), 0);
  EXPECT_EQ(lines, (Lines{"{\"exit\":0}", ok_line(1, "null")}));
}

// Once output is closed, the host writes to a pipe with no reader while SIGPIPE is at its default.
// The loop checks that the exit code is still 0 both for a quit and for a plain call followed by
// end of input.
TEST_F(HostProcessTest, AReaderThatLeftDoesNotChangeTheExitCode) {
  for (const char* last : {"desktop_quit_app", "desktop_get_plans"}) {
    HostProcess host;
    host.write_line(call_line(1, "desktop_get_plans"));
    EXPECT_EQ(host.read_line(), ok_line(1, "[]"));
    host.close_output();
    host.write_line(call_line(2, last));
    host.close_input();
    EXPECT_EQ(host.wait(), 0) << last;
  }
}

// Each step reads its own answers before the next call, so the order is fixed; every status change
// emits its event line before the answer to the call.
TEST_F(HostProcessTest, WholeSession) {
  HostProcess host;
  host.write_line(call_line(1, "desktop_login", DEMO_LOGIN));
  EXPECT_EQ(
      host.read_line().value_or("").rfind(R"({"id":1,"ok":true,"value":{"loggedIn":true,)", 0), 0u);
  const std::string connected =
      status_json("connected", MESSAGE_CONNECTED_HK, health_ready(), hk_tunnel(), "null");
  host.write_line(call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})"));
  EXPECT_TRUE(
      lines_match({status_event_line(connected), ok_line(2, connected)}, host.read_lines(2)));
  host.write_line(call_line(3, "vpn_get_status"));
  EXPECT_TRUE(lines_match({ok_line(3, connected)}, host.read_lines(1)));
  const std::string idle =
      status_json("idle", MESSAGE_DISCONNECTED_TEXT, health_ready(), "null", "null");
  host.write_line(call_line(4, "vpn_disconnect", R"({"request":{"tunnelName":"qn-hk-01"}})"));
  EXPECT_EQ(host.read_lines(2), (Lines{status_event_line(idle), ok_line(4, idle)}));
  host.write_line(call_line(5, "desktop_logout"));
  EXPECT_EQ(host.read_line(),
            ok_line(5, R"({"loggedIn":false,"token":null,"user":null,"subscription":null,)"
                       R"("deviceFingerprint":null})"));
  host.close_input();
  // After logout and end of input, the host writes nothing more.
  EXPECT_TRUE(host.read_to_end().empty());
  EXPECT_EQ(host.wait(), 0);
  // After the disconnect, the simulated tunnel service is gone from the sandbox.
  EXPECT_FALSE(sandbox.service_installed("WireGuardTunnel$qn-hk-01"));
}

#ifdef QN_TEST_HOOKS
TEST_F(HostProcessTest, FaultFromTheEnvironmentPoisonsTheController) {
  // Set just for the spawn and cleared right after; the environment is copied at spawn time, so
  // only this child runs with the fault.
  wgsim::set_env("QN_TEST_FAULT", "vpn_connect");
  HostProcess host;
  wgsim::set_env("QN_TEST_FAULT", std::nullopt);
  host.write_line(call_line(1, "desktop_login", DEMO_LOGIN));
  host.write_line(call_line(2, "vpn_connect", R"({"request":{"nodeId":"hk-01"}})"));
  host.write_line(call_line(3, "desktop_minimize_window"));
  host.close_input();
  const Lines lines = host.read_to_end();
  EXPECT_EQ(host.wait(), 0);
  // Four lines: the login answer, the connect error, the window operation line and the minimise
  // answer; only the order of the last three may vary, which is why find is used.
  ASSERT_EQ(lines.size(), 4u);
  // The minimise is answered while the connect job runs or after it; the job is
  // the first task of the process.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      error_line(2, app_error_json("runtime_join_failed",
                                                   "The background desktop VPN task did not "
                                                   "finish cleanly.",
                                                   "task 1 panicked", false))),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), ok_line(3, "null")), lines.end());

  // Spawned with the variable cleared, so it runs without the fault; its one call gets exactly one
  // answer line.
  HostProcess again;  // a new process starts healthy
  again.write_line(call_line(1, "vpn_get_status"));
  again.close_input();
  EXPECT_EQ(again.read_to_end().size(), 1u);
  EXPECT_EQ(again.wait(), 0);
}
#endif

}  // namespace
}  // namespace qn::test
