// qn-headless-host: the native side of the desktop application without its
// window, driven by JSON lines on standard input (see README.md).

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "headless_shell.hpp"
#include "lib/core/app.hpp"
#include "lib/core/fault_hook.hpp"
#include "platform/env.hpp"

int main() {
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
