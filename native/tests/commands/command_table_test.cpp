// Name matching, argument reading and the window and quit commands.

#include "lib/core/command_table.hpp"

#include <future>

#include "host_fixture.hpp"
#include "records/messages.hpp"
#include "support/text_answer.hpp"

namespace qn::test {
namespace {

class CommandTableTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    start();
  }
};

// Case, surrounding spaces, a prefix, the empty name and an upper-case name all miss. The last
// name holds a literal backslash followed by u0000, not a NUL character.
TEST_F(CommandTableTest, NamesMatchExactly) {
  for (const char* name : {"Vpn_get_status", " vpn_get_status", "vpn_get_status ", "vpn_get", "",
                           "VPN_CONNECT", "desktop_quit_app\\u0000"}) {
    std::string quoted;
    // The name is JSON-quoted so it can be embedded in the request line. Parsing it back gives the
    // exact text the host sees, which the expected error repeats.
    json::write_string(name, quoted);
    const Lines lines = run({"{\"id\":2,\"cmd\":" + quoted + "}"});
    ASSERT_EQ(lines.size(), 1u);
    auto parsed = json::parse(quoted);
    EXPECT_EQ(lines[0], text_error_line(2, "Command " + *parsed->as_string() + " not found"));
  }
}

// No arguments, an empty object, an array or a missing key all give "missing required key". A
// request that is present but lacks a field gives the reader's own missing-field text.
TEST_F(CommandTableTest, UnreadableRequestIsRejectedWithTheTableTexts) {
  struct Case {
    std::string cmd;
    std::string args;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"desktop_login", "", "command desktop_login missing required key request"},
      {"desktop_login", "{}", "command desktop_login missing required key request"},
      {"desktop_login", "[]", "command desktop_login missing required key request"},
      {"desktop_register", R"({"other":1})",
       "command desktop_register missing required key request"},
      {"desktop_send_verification_code", "{}",
       "command desktop_send_verification_code missing required key request"},
      {"request_connection_action", "{}",
       "command request_connection_action missing required key request"},
      {"vpn_connect", "{}", "command vpn_connect missing required key request"},
      {"desktop_login", R"({"request":{"email":"a"}})", "missing field `password`"},
      {"vpn_connect", R"({"request":{}})", "missing field `nodeId`"},
      {"request_connection_action", R"({"request":{"nodeId":"a"}})", "missing field `connect`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer(1, c.cmd, c.args),
              text_error_line(1, "invalid args `request` for command `" + c.cmd + "`: " + c.reason))
        << c.cmd << " " << c.args;
  }
  // Wrong types, null for a required request: the reader's text after the same prefix.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
           {"desktop_login", R"({"request":null})"},
           {"desktop_login", R"({"request":{"email":"a","password":1}})"},
           {"vpn_connect", R"({"request":"hk-01"})"},
           {"vpn_disconnect", R"({"request":"x"})"},
           {"vpn_disconnect", R"({"request":{"tunnelName":5}})"}}) {
    // For wrong types only the prefix is fixed; the reader's wording after it is not checked.
    const std::string prefix =
        "{\"id\":1,\"ok\":false,\"error\":\"invalid args `request` for command `" + cmd + "`: ";
    const std::string line = answer(1, cmd, args);
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    // Even a null request counts as present, so the missing-key text must not appear.
    EXPECT_EQ(line.find("missing required key"), std::string::npos) << line;
  }
  // Nothing ran: still signed out, nothing sent to the service.
  EXPECT_TRUE(service.log().empty());
  // Still signed out, which shows that no rejected login ran.
  EXPECT_EQ(value_of("desktop_get_auth"),
            R"({"loggedIn":false,"token":null,"user":null,"subscription":null,)"
            R"("deviceFingerprint":null})");
}

// Commands that read no request accept any arguments, even a non-object, and answer exactly as
// they do without them.
TEST_F(CommandTableTest, CommandsWithoutRequestIgnoreTheArguments) {
  const std::string plain = value_of("vpn_get_status");
  EXPECT_EQ(value_of("vpn_get_status", R"({"request":{"unexpected":true}})"), plain);
  EXPECT_EQ(value_of("vpn_get_status", R"("not an object")"), plain);
  // An empty list, because no catalogue has been fetched in this test.
  EXPECT_EQ(value_of("desktop_get_plans", R"({"request":null})"), "[]");
}

// A call whose arguments are raw bytes, as some webviews can deliver.
TEST_F(CommandTableTest, BytesPayload) {
  std::string out;
  // A bytes payload has no keys, so any command that needs a request rejects it.
  shell().deliver(CommandCall{"desktop_login", RawPayload{1, 2, 3},
                              Responder(std::make_unique<TextAnswer>(out))});
  // The expected text is quoted with write_string, so its escaping matches the answer sink's.
  std::string expected = "error ";
  json::write_string(
      "invalid args `request` for command `desktop_login`: command desktop_login expected a value "
      "for key request but the IPC call used a bytes payload",
      expected);
  EXPECT_EQ(out, expected);
  // A command that reads no request runs.
  shell().deliver(CommandCall{"desktop_get_plans", RawPayload{1},
                              Responder(std::make_unique<TextAnswer>(out))});
  // out is reused here, and equals "ok []" exactly, so the new answer has replaced the earlier
  // error text.
  EXPECT_EQ(out, "ok []");
}

// Each window command logs its operations before its ok line. Show runs unminimize, show and focus
// in that order, and hide ignores its argument.
TEST_F(CommandTableTest, WindowCommands) {
  EXPECT_TRUE(lines_match({window_op_line("minimize"), ok_line(1, "null")},
                          run({call_line(1, "desktop_minimize_window")})));
  EXPECT_TRUE(lines_match(
      {window_op_line("hide"), ok_line(2, "null"), window_op_line("hide"), ok_line(3, "null")},
      run({call_line(2, "desktop_hide_window"),
           call_line(3, "desktop_hide_window", R"({"request":1})")})));
  EXPECT_TRUE(lines_match({window_op_line("unminimize"), window_op_line("show"),
                           window_op_line("focus"), ok_line(4, "null")},
                          run({call_line(4, "desktop_show_window")})));
}

TEST_F(CommandTableTest, QuitAsksForExitCodeZero) {
  // handle_line returns true, and the exit line is written before the call's answer.
  EXPECT_TRUE(headless::handle_line(shell(), call_line(1, "desktop_quit_app")));
  EXPECT_EQ(shell().exit_code(), 0);
  EXPECT_EQ(take_lines(), (Lines{"{\"exit\":0}", ok_line(1, "null")}));
}

// A shell whose window "main" is gone: the window commands do nothing and answer null.
class WindowlessShell final : public Shell {
 public:
  // There is no window for any label.
  std::shared_ptr<ShellWindow> window(std::string_view) override { return nullptr; }
  void request_exit(int code) override { exit_code = code; }
  TaskRunner& tasks() override { return tasks_; }
  std::optional<int> exit_code;

 private:
  TaskRunner tasks_;
};

// All four commands answer null without a window, and quit still reaches request_exit with code 0.
TEST(WindowlessShellTest, WindowCommandsAnswerNullWithoutAWindow) {
  WindowlessShell shell;
  // Only the invoke handler is installed, with no managed state, so controller commands are
  // refused with NO_MANAGED_STATE_TEXT.
  shell.set_invoke_handler(dispatch_command);
  for (const char* name : {"desktop_show_window", "desktop_hide_window", "desktop_minimize_window",
                           "desktop_quit_app"}) {
    std::string out;
    shell.deliver(CommandCall{name, json::Value(json::Object{}),
                              Responder(std::make_unique<TextAnswer>(out))});
    EXPECT_EQ(out, "ok null") << name;
  }
  EXPECT_EQ(shell.exit_code, 0);
  // Without the managed state the controller commands are refused, not crashed.
  std::string out;
  shell.deliver(CommandCall{"vpn_get_status", json::Value(json::Object{}),
                            Responder(std::make_unique<TextAnswer>(out))});
  std::string expected = "error ";
  json::write_string(NO_MANAGED_STATE_TEXT, expected);
  EXPECT_EQ(out, expected);
}

// A shell whose window refuses every operation and every event.
class RefusingShell final : public Shell {
 public:
  class Window final : public ShellWindow {
   public:
    explicit Window(std::vector<std::string>& tried) : tried_(tried) {}
    ShellResult unminimize() override { return refuse("unminimize"); }
    ShellResult show() override { return refuse("show"); }
    ShellResult hide() override { return refuse("hide"); }
    ShellResult minimize() override { return refuse("minimize"); }
    ShellResult set_focus() override { return refuse("focus"); }
    // Event emission is refused too, and its event name is recorded in tried.
    ShellResult emit(std::string_view name, std::string_view) override { return refuse(name); }

   private:
    // Records the attempt before refusing, so the test can see every step that was tried.
    ShellResult refuse(std::string_view what) {
      tried_.emplace_back(what);
      return std::unexpected(std::string("refused"));
    }
    std::vector<std::string>& tried_;
  };

  // Runs in the destructor body, before any member or the Shell base is destroyed, so no worker
  // can still reach tried or the window.
  ~RefusingShell() override { tasks_.reset(); }
  std::shared_ptr<ShellWindow> window(std::string_view label) override {
    return label == MAIN_WINDOW_LABEL ? window_ : nullptr;
  }
  void request_exit(int) override {}
  TaskRunner& tasks() override { return *tasks_; }

  std::vector<std::string> tried;

 private:
  // tried is declared before this member, so it is already constructed when the window takes a
  // reference to it.
  std::shared_ptr<Window> window_ = std::make_shared<Window>(tried);
  std::unique_ptr<TaskRunner> tasks_ = std::make_unique<TaskRunner>();
};

// Every window step is refused, yet show still answers null, and no refusal stops the later steps.
TEST_F(CommandTableTest, RefusedWindowOperationsAndEventsChangeNoAnswer) {
  RefusingShell refusing;
  ASSERT_TRUE(start_native_side(refusing));
  std::string out;
  refusing.deliver(CommandCall{"desktop_show_window", json::Value(json::Object{}),
                               Responder(std::make_unique<TextAnswer>(out))});
  EXPECT_EQ(out, "ok null");
  // Each step is asked for whatever became of the one before.
  EXPECT_EQ(refusing.tried, (std::vector<std::string>{"unminimize", "show", "focus"}));

  // vpn_disconnect answers from a worker, so its answer is collected through a promise and waited
  // on.
  std::promise<std::string> disconnected;
  class PromiseAnswer final : public CallAnswerSink {
   public:
    explicit PromiseAnswer(std::promise<std::string>& p) : p_(p) {}
    void resolve(std::string json) override { p_.set_value("ok " + json); }
    void reject(json::Value error) override { p_.set_value("error " + json::write_compact(error)); }

   private:
    std::promise<std::string>& p_;
  };
  refusing.deliver(CommandCall{"vpn_disconnect", json::Value(json::Object{}),
                               Responder(std::make_unique<PromiseAnswer>(disconnected))});
  const std::string answer = disconnected.get_future().get();
  EXPECT_EQ(answer.rfind("ok {\"phase\":\"idle\"", 0), 0u) << answer;
  // The refused status event was the last thing tried, and the disconnect still answered ok with
  // the idle phase.
  EXPECT_EQ(refusing.tried.back(), "vpn://status");
}

// Only the first answer counts: the late reject is dropped and nothing is left pending.
TEST(ResponderTest, AnswersOnceAndNeverLeavesACallPending) {
  std::string out;
  {
    Responder answer(std::make_unique<TextAnswer>(out));
    answer.resolve_json("1");
    answer.reject_text("late");
    EXPECT_FALSE(answer.pending());
  }
  EXPECT_EQ(out, "ok 1");
  { Responder dropped(std::make_unique<TextAnswer>(out)); }
  EXPECT_EQ(out.rfind("error \"internal error", 0), 0u) << out;
}

}  // namespace
}  // namespace qn::test
