#pragma once

// The shell without a window: every window operation, event, exit request and
// call answer becomes one line of JSON text on an output.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "host/shell.hpp"
#include "host/tasks.hpp"

namespace qn::headless {

// Whole lines, one writer at a time; after close() nothing more is written.
class LineOutput {
 public:
  explicit LineOutput(std::function<void(std::string_view line)> write)
      : write_(std::move(write)) {}
  void write_line(std::string_view line);
  void close();

 private:
  std::mutex mutex_;
  bool closed_ = false;
  std::function<void(std::string_view)> write_;
};

class HeadlessShell final : public Shell {
 public:
  explicit HeadlessShell(LineOutput& output);
  // Waits for the jobs still running.
  ~HeadlessShell() override;

  std::shared_ptr<ShellWindow> window(std::string_view label) override;
  // On the thread that reads the input the exit takes effect once the current
  // call is answered; from any other thread at once.
  void request_exit(int code) override;
  TaskRunner& tasks() override { return *tasks_; }

  // A responder whose answer is the line {"id":ID,"ok":...}.
  Responder responder_for(std::string id_json);

  // Blocks until every responder made here has answered.
  void wait_for_answers();

  std::optional<int> exit_code() const;
  LineOutput& output() { return output_; }

 private:
  class Window;
  class AnswerSink;

  void answered();

  LineOutput& output_;
  std::shared_ptr<Window> main_window_;
  std::thread::id reader_thread_;

  mutable std::mutex mutex_;
  std::condition_variable all_answered_;
  std::size_t pending_answers_ = 0;
  std::optional<int> exit_code_;

  std::unique_ptr<TaskRunner> tasks_;
};

// Answers one input line (a call, or a line that is none); blank lines are
// skipped. True when the call asked the program to exit.
bool handle_line(HeadlessShell& shell, std::string_view line);

// Reads call lines from `input` until its end or an exit request and answers
// each. Returns the exit code: the requested one, or 0 at the end of input once
// every answer is written.
int run_host(std::istream& input, HeadlessShell& shell);

}  // namespace qn::headless
