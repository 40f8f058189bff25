// Holds one Wine session open while the Windows suites run (scripts/test.d/windows.sh). Wine
// starts its desktop process for the first window of a session and hands it that program's
// standard error: started by a test, it would hold the test's output pipe open until the
// session ends, and a test thread that asks for the desktop while it is still being set up
// can make no message-only window. So this program makes the first window, prints "ready",
// and stays a user of the server and the desktop until its standard input ends.
#include <windows.h>

int main() {
  HWND window = nullptr;
  for (int tries = 0; !window && tries < 3000; ++tries) {
    window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // A thread that learnt a half-made desktop forgets it when its desktop is set again.
    if (!window) {
      SetThreadDesktop(GetThreadDesktop(GetCurrentThreadId()));
      Sleep(100);
    }
  }
  if (!window) return 1;
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &written, nullptr);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) &&
         got > 0) {
  }
  DestroyWindow(window);
  return 0;
}
