// The desktop application's entry: builds the platform's shell and runs.

#include <cstdio>
#include <cstdlib>

#include "lib/desktop/startup.hpp"

#ifdef _WIN32
#include <windows.h>

#include "lib/win32/win32_shell.hpp"
using PlatformShell = qn::win32::Win32Shell;
#else
#include "lib/gtk/gtk_shell.hpp"
using PlatformShell = qn::gtk::GtkShell;
#endif

namespace {

// The process ends with the exit request's code; nothing of the program runs on
// the way out (workers still running are not waited for).
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int run_app() {
  PlatformShell shell;
  end_process(qn::run(shell));
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return run_app();
}
#else
int main() {
  return run_app();
}
#endif
