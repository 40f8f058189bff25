/*
 * Turns the shell's work into JSON lines: window operations, events, exit requests and call
 * answers each become one line, written through a shared LineOutput under its mutex. run_host
 * reads input on the thread that built the shell, and handle_line parses each line into a
 * CommandCall whose Responder wraps an AnswerSink. Every responder made raises pending_answers_,
 * and the count falls again when its sink writes the answer and calls answered(). An exit request
 * on the reader thread is recorded for handle_line to see, while one from any other thread ends
 * the process at once.
 */
#include "headless_shell.hpp"

#include <cstdlib>
#include <utility>

#include "records/json_value.hpp"

namespace qn::headless {

void LineOutput::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  // After close() lines are dropped silently, so nothing a job writes later can follow the exit
  // line.
  if (closed_) return;
  write_(line);
}

void LineOutput::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

class HeadlessShell::Window final : public ShellWindow {
 public:
  Window(LineOutput& output, std::string label) : output_(output), label_(std::move(label)) {}

  ShellResult unminimize() override { return op("unminimize"); }
  ShellResult show() override { return op("show"); }
  ShellResult hide() override { return op("hide"); }
  ShellResult minimize() override { return op("minimize"); }
  ShellResult set_focus() override { return op("focus"); }

  // The payload is pasted in unquoted, so payload_json must already be one complete JSON value or
  // the line is not JSON; emit("ready", "{}") gives {"event":"ready","window":LABEL,"payload":{}}.
  ShellResult emit(std::string_view name, std::string_view payload_json) override {
    std::string line = "{\"event\":";
    json::write_string(name, line);
    line += ",\"window\":";
    json::write_string(label_, line);
    line += ",\"payload\":";
    line += payload_json;
    line += '}';
    output_.write_line(line);
    return {};
  }

 private:
  // A window operation only reports itself, as {"window":LABEL,"op":"hide"}, and returns a
  // default-constructed ShellResult.
  ShellResult op(std::string_view name) {
    std::string line = "{\"window\":";
    json::write_string(label_, line);
    line += ",\"op\":";
    json::write_string(name, line);
    line += '}';
    output_.write_line(line);
    return {};
  }

  LineOutput& output_;
  const std::string label_;
};

class HeadlessShell::AnswerSink final : public CallAnswerSink {
 public:
  AnswerSink(HeadlessShell& shell, std::string id_json) : shell_(shell), id_(std::move(id_json)) {}

  // The resolved text is appended verbatim after "value":, so it must be compact JSON; reject
  // serialises its error value itself.
  void resolve(std::string compact_json) override { finish("true,\"value\":", compact_json); }
  void reject(json::Value error) override {
    finish("false,\"error\":", json::write_compact(error));
  }

 private:
  // outcome carries the ok flag and the next member's name, so one builder makes both
  // {"id":7,"ok":true,"value":...} and {"id":7,"ok":false,"error":...}; answered() runs after the
  // write, so wait_for_answers cannot return before the line is out.
  void finish(std::string_view outcome, std::string_view value) {
    std::string line = "{\"id\":";
    line += id_;
    line += ",\"ok\":";
    line += outcome;
    line += value;
    line += '}';
    shell_.output().write_line(line);
    shell_.answered();
  }

  HeadlessShell& shell_;
  const std::string id_;
};

// reader_thread_ records the constructing thread, which request_exit compares against, so the
// shell must be built on the thread that runs run_host.
HeadlessShell::HeadlessShell(LineOutput& output)
    : output_(output),
      main_window_(std::make_shared<Window>(output, std::string(MAIN_WINDOW_LABEL))),
      reader_thread_(std::this_thread::get_id()),
      tasks_(std::make_unique<TaskRunner>()) {}

HeadlessShell::~HeadlessShell() {
  // Jobs still running use this shell to answer; they end before it goes away.
  tasks_.reset();
}

// Only the main window's label resolves; any other label yields null.
std::shared_ptr<ShellWindow> HeadlessShell::window(std::string_view label) {
  if (label == MAIN_WINDOW_LABEL) return main_window_;
  return nullptr;
}

void HeadlessShell::request_exit(int code) {
  std::string line = "{\"exit\":" + std::to_string(code) + "}";
  output_.write_line(line);
  // Off the reader thread the output is closed so that no line follows the exit line, and the
  // process ends without unwinding or waiting for pending answers.
  if (std::this_thread::get_id() != reader_thread_) {
    output_.close();
    std::_Exit(code);
  }
  // On the reader thread the code is only stored, and the first request wins; handle_line ends the
  // loop after the current call.
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Counting when the responder is made keeps wait_for_answers from returning while a job still
// holds a responder it has not answered.
Responder HeadlessShell::responder_for(std::string id_json) {
  {
    std::lock_guard lock(mutex_);
    ++pending_answers_;
  }
  return Responder(std::make_unique<AnswerSink>(*this, std::move(id_json)));
}

void HeadlessShell::answered() {
  std::lock_guard lock(mutex_);
  // A responder that is never answered keeps the count above zero and wait_for_answers blocked.
  if (--pending_answers_ == 0) all_answered_.notify_all();
}

void HeadlessShell::wait_for_answers() {
  std::unique_lock lock(mutex_);
  all_answered_.wait(lock, [this] { return pending_answers_ == 0; });
}

namespace {

constexpr std::string_view BAD_LINE_PREFIX = "invalid call line: ";

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// A bad line still gets a counted answer, with id null, through the same responder path as a call.
void reject_line(HeadlessShell& shell, std::string_view reason) {
  Responder answer = shell.responder_for("null");
  answer.reject_text(std::string(BAD_LINE_PREFIX) + std::string(reason));
}

}  // namespace

bool handle_line(HeadlessShell& shell, std::string_view line) {
  if (is_blank(line)) return false;
  auto parsed = json::parse(line);
  if (!parsed) {
    reject_line(shell, parsed.error());
    return false;
  }
  const json::Object* object = parsed->as_object();
  if (!object) {
    reject_line(shell, "expected a JSON object");
    return false;
  }
  auto cmd = object->find("cmd");
  if (cmd == object->end() || !cmd->second.as_string()) {
    reject_line(shell, "expected a member \"cmd\" holding the command name");
    return false;
  }
  auto id = object->find("id");
  auto args = object->find("args");

  // A missing args becomes an empty object and a missing id becomes null; a present id is
  // re-serialised compactly, so {"cmd":"x","id": 7} is answered with "id":7.
  CommandCall call{*cmd->second.as_string(),
                   args == object->end() ? json::Value(json::Object{}) : args->second,
                   shell.responder_for(id == object->end() ? std::string("null")
                                                           : json::write_compact(id->second))};
  shell.deliver(std::move(call));
  // Sees only an exit recorded by the time deliver returned; an exit from another thread ends the
  // process itself.
  return shell.exit_code().has_value();
}

// On an exit the output is closed before returning, so lines from jobs still running are dropped;
// at the end of input it waits for every answer and returns 0.
int run_host(std::istream& input, HeadlessShell& shell) {
  std::string line;
  while (std::getline(input, line)) {
    if (handle_line(shell, line)) {
      shell.output().close();
      return *shell.exit_code();
    }
  }
  shell.wait_for_answers();
  return 0;
}

}  // namespace qn::headless
