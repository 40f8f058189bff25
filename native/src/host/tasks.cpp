/*
 * Runs submitted tasks on a pool of worker threads that grows on demand and shares one
 * mutex-guarded queue, and formats JoinError reports. submit numbers each task and starts a worker
 * only when none is waiting and the cap allows. Workers take tasks in queue order and run them
 * outside the lock. Destruction sets stopping_, cancels what is still queued on the destroying
 * thread, then joins every worker.
 */
#include "host/tasks.hpp"

#include <exception>
#include <string_view>
#include <system_error>

#include "records/json_value.hpp"

namespace qn {

std::string JoinError::report() const {
  std::string text = "task " + std::to_string(task_id);
  if (kind == Kind::cancelled) {
    text += " was cancelled";
  } else if (message) {
    text += " panicked with message ";
    // No control character of any kind reaches the report raw.
    json::write_string(*message, text, json::Escapes::json_all_controls);
  } else {
    text += " panicked";
  }
  return text;
}

TaskRunner::TaskRunner(std::size_t max_threads)
    : max_threads_(max_threads == 0 ? 1 : max_threads) {}

TaskRunner::~TaskRunner() {
  std::deque<Task> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Queued tasks are taken out under the lock so no worker can pick them up, and their cancel
    // continuations run outside it.
    left.swap(queue_);
  }
  work_ready_.notify_all();
  for (auto& task : left) {
    try {
      task.cancel(task.id);
    } catch (...) {
      // A failing continuation must not end the program while shutting down.
    }
  }
  for (auto& thread : threads_) thread.join();
}

JoinError TaskRunner::describe_current_exception(std::uint64_t id) {
  JoinError error{id, JoinError::Kind::panicked, std::nullopt};
  try {
    // Rethrows the exception in flight, so this must be called inside a catch block; a null C
    // string or an unknown thrown type leaves the message empty.
    throw;
  } catch (const std::exception& e) {
    error.message = e.what();
  } catch (const std::string& text) {
    error.message = text;
  } catch (const char* text) {
    if (text) error.message = text;
  } catch (...) {
  }
  return error;
}

std::uint64_t TaskRunner::submit(Task task) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  task.id = id;
  if (stopping_) {
    lock.unlock();
    task.cancel(id);
    return id;
  }
  // Example: with a cap of four, two busy workers and none waiting, a third thread is started;
  // with one worker waiting, the task simply goes to it.
  if (waiting_workers_ == 0 && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error&) {
      // Without any worker the task can never run.
      if (threads_.empty()) {
        lock.unlock();
        task.cancel(id);
        return id;
      }
    }
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  work_ready_.notify_one();
  return id;
}

void TaskRunner::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_workers_;
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --waiting_workers_;
    if (queue_.empty()) return;  // stopping
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task.run(task.id);
    } catch (...) {
      // Only a failing continuation gets here; the worker stays usable.
    }
    // Destroys the finished task's closures before retaking the lock, so their destructors never
    // run under the mutex.
    task = Task{};
    lock.lock();
  }
}

}  // namespace qn
