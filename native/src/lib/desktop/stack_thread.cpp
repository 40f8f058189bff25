/*
 * Runs one function on a new thread of a chosen stack size and joins it before returning, through
 * _beginthreadex on Windows and pthreads elsewhere. ThreadArgs carries the function, the name and
 * whether it threw.
 */
#include "lib/desktop/stack_thread.hpp"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "platform/thread.hpp"

namespace qn {

namespace {

struct ThreadArgs {
  const std::function<void()>* body;
  std::string name;
  bool threw = false;
};

void run_body(ThreadArgs& args) {
  // The name only helps debugging: a system that keeps none changes nothing.
  (void)platform::name_current_thread(args.name);
  try {
    (*args.body)();
  } catch (...) {
    args.threw = true;
  }
}

#ifdef _WIN32
unsigned __stdcall thread_entry(void* raw) {
  run_body(*static_cast<ThreadArgs*>(raw));
  return 0;
}
#else
void* thread_entry(void* raw) {
  run_body(*static_cast<ThreadArgs*>(raw));
  return nullptr;
}
#endif

}  // namespace

StackThreadOutcome run_on_stack_thread(std::size_t stack_bytes, const std::string& name,
                                       const std::function<void()>& body) {
  // args lives on the caller's stack; the wait below keeps it alive while the thread uses it, and
  // threw is read only after the join.
  ThreadArgs args{&body, name};
#ifdef _WIN32
  auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry, &args,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) return StackThreadOutcome::failed_to_start;
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return StackThreadOutcome::failed_to_start;
  pthread_t thread;
  // A size the system refuses fails here and is reported as failed_to_start; the attribute is
  // destroyed on both paths.
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, thread_entry, &args) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return StackThreadOutcome::failed_to_start;
  pthread_join(thread, nullptr);
#endif
  return args.threw ? StackThreadOutcome::ended_abnormally : StackThreadOutcome::finished;
}

}  // namespace qn
