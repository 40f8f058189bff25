// qn-headless-host: the native side of the desktop application without its
// window, driven by JSON lines on standard input (see README.md).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "headless_shell.hpp"
#include "host/fault_hook.hpp"
#include "lib/core/app.hpp"
#include "platform/env.hpp"

namespace {

#ifdef SIGPIPE
// A reader that stops reading must not change the exit code: lines written
// after it left are lost (write fails with EPIPE), the program goes on. A
// handler rather than SIG_IGN, so that the programs the backend starts keep the
// default disposition.
extern "C" void ignore_signal(int) {}
#endif

}  // namespace

int main() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, ignore_signal);
#endif
  std::ios::sync_with_stdio(false);
  qn::headless::LineOutput output([](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });

  // Never destroyed after an exit request: like the application, the process
  // then ends without waiting for jobs still running.
  auto* shell = new qn::headless::HeadlessShell(output);

#ifdef QN_TEST_HOOKS
  if (auto fault = qn::platform::env_var_text("QN_TEST_FAULT"))
    qn::test_hooks::arm_fault_from_setting(*fault);
#endif

  if (auto started = qn::start_native_side(*shell); !started) {
    std::fprintf(stderr, "qn-headless-host: start-up failed: %s\n", started.error().c_str());
    std::fflush(stderr);
    std::_Exit(qn::FATAL_EXIT_CODE);
  }

  const int code = qn::headless::run_host(std::cin, *shell);
  if (shell->exit_code()) {
    std::fflush(stdout);
    std::_Exit(code);
  }
  delete shell;
  return code;
}
