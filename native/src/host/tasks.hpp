#pragma once

// The worker facility of the long-running commands: a small pool of threads
// that runs numbered tasks and reports a task that did not end normally.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qn {

// Why a task gave no result.
struct JoinError {
  enum class Kind { cancelled, panicked };

  std::uint64_t task_id = 0;
  Kind kind = Kind::panicked;
  // The text of the exception that ended the task, when it carried one.
  std::optional<std::string> message;

  // "task N was cancelled", "task N panicked" or "task N panicked with message
  // \"...\"" (the message as a JSON string).
  std::string report() const;
};

class TaskRunner {
 public:
  // At most `max_threads` workers, started on demand and kept until destruction.
  explicit TaskRunner(std::size_t max_threads = 4);
  // Tasks still queued are completed as cancelled; running ones are waited for.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Queues `job`; on a worker thread runs it and then hands `then` its result,
  // or the JoinError when it threw or was cancelled before it ran. `then` runs
  // exactly once, on the worker (or on the caller when no worker can be started
  // or the runner is shutting down). Returns the task's number (from 1).
  template <class T>
  std::uint64_t spawn(std::function<T()> job,
                      std::function<void(std::expected<T, JoinError>)> then) {
    auto shared_then =
        std::make_shared<std::function<void(std::expected<T, JoinError>)>>(std::move(then));
    Task task;
    task.run = [job = std::move(job), shared_then](std::uint64_t id) {
      std::optional<T> result;
      std::optional<JoinError> failure;
      try {
        result.emplace(job());
      } catch (...) {
        failure = describe_current_exception(id);
      }
      if (result) {
        (*shared_then)(std::move(*result));
      } else {
        (*shared_then)(std::unexpected(std::move(*failure)));
      }
    };
    task.cancel = [shared_then](std::uint64_t id) {
      (*shared_then)(std::unexpected(JoinError{id, JoinError::Kind::cancelled, std::nullopt}));
    };
    return submit(std::move(task));
  }

 private:
  struct Task {
    std::uint64_t id = 0;
    std::function<void(std::uint64_t)> run;
    std::function<void(std::uint64_t)> cancel;
  };

  static JoinError describe_current_exception(std::uint64_t id);
  std::uint64_t submit(Task task);
  void worker_loop();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_workers_ = 0;
  std::uint64_t next_id_ = 1;
  bool stopping_ = false;
};

}  // namespace qn
