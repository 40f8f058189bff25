// The Windows shell and its runtime under Wine, on a display: the page rests
// while the window cannot be seen, and a start without a runtime says why in a
// message box before the exit code 101.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/desktop/startup.hpp"
#include "lib/win32/win32_shell.hpp"
#include "records/messages.hpp"
#include "webview2_host_support.hpp"

namespace qn {
namespace {

using wv2test::wait_until;

// What the host told the controller, in order ("true", "false").
std::vector<std::string> visibility_calls() {
  std::vector<std::string> out;
  // Keeps, in order, the argument of each Controller.put_IsVisible entry in the fake's call log
  // and drops all other calls. The counts each step waits for therefore count only visibility
  // changes.
  const json::Value log = wv2test::control(R"({"op":"log"})");
  if (const auto* calls = wv2test::at(log, "calls").as_array())
    for (const auto& entry : *calls)
      if (wv2test::text(wv2test::at(entry, "call")) == "Controller.put_IsVisible")
        out.push_back(wv2test::text(wv2test::at(entry, "arg")));
  return out;
}

// shell.run runs the message loop on this thread while a driver thread acts on the window. After
// each action the driver waits for the next put_IsVisible count and takes a snapshot of the
// arguments.
TEST(Win32Shell, ThePageRestsWhileTheWindowIsHiddenOrMinimised) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for Wine's windows";
  wv2test::ScopedVariable runtime(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                  wv2test::ready_runtime_folder());
  win32::Win32Shell shell(win32::make_webview2_host());
  // Uses the same setup and window-event handling as start-up, so closing hides the window to the
  // tray instead of ending the process.
  shell.set_setup(setup_tray_icon);
  shell.add_window_event_listener([&shell](ShellWindow& window, WindowEvent& event) {
    handle_window_event(shell, window, event);
  });
  auto context = build_generated_context(embedded_asset_table());

  struct Step {
    const char* what;
    std::vector<std::string> calls;  // put_IsVisible's arguments so far
  };
  std::vector<Step> steps;
  // Written by the driver and read only after driver.join(), which orders the two accesses.
  bool ready = false;
  std::thread driver([&] {
    HWND hwnd = nullptr;
    // Polls without running messages: the window's messages belong to shell.run on the main
    // thread.
    ready = wait_until([&] {
      hwnd = shell.main_hwnd();
      return hwnd && IsWindowVisible(hwnd) &&
             wv2test::count(wv2test::at(wv2test::control(R"({"op":"state"})"), "navigations")) >= 1;
    });
    // With a window, request_exit ends run so that the join returns and ASSERT_TRUE(ready) reports
    // the failure. Without a window nothing can end the loop, so the process exits with 1.
    if (!ready) {
      if (hwnd)
        shell.request_exit(1);
      else
        ExitProcess(1);
      return;
    }
    auto window = shell.window(MAIN_WINDOW_LABEL);
    // wait_until's result is not checked. A call that never arrives shows up as a shorter snapshot
    // when the snapshots are compared with the expected ones.
    auto step = [&](const char* what, std::size_t calls, auto act) {
      act();
      wait_until([&] { return visibility_calls().size() >= calls; });
      steps.push_back({what, visibility_calls()});
    };
    // The first true comes from start-up showing the window, so closing to the tray is the second
    // call.
    step("closed to the tray", 2, [&] { SendMessageW(hwnd, WM_CLOSE, 0, 0); });
    step("the icon clicked", 3,
         [&] { SendMessageW(hwnd, win32::WM_QN_TRAY, 1, MAKELPARAM(WM_LBUTTONUP, 1)); });
    step("minimised", 4, [&] { (void)window->minimize(); });
    step("restored", 5, [&] { (void)window->unminimize(); });
    // The driver waits for six calls, and the expected snapshot has exactly six, after two
    // actions. Minimising already gives false, so hiding a minimised window adds no call before
    // the snapshot.
    step("hidden while minimised", 6, [&] {
      (void)window->minimize();
      (void)window->hide();
    });
    step("shown again", 7, [&] { show_main_window(shell); });
    shell.request_exit(0);
  });
  auto code = shell.run(context);
  driver.join();
  ASSERT_TRUE(ready) << "the window and its page";
  ASSERT_TRUE(code) << code.error();
  const std::vector<Step> expected = {
      {"closed to the tray", {"true", "false"}},
      {"the icon clicked", {"true", "false", "true"}},
      {"minimised", {"true", "false", "true", "false"}},
      {"restored", {"true", "false", "true", "false", "true"}},
      {"hidden while minimised", {"true", "false", "true", "false", "true", "false"}},
      {"shown again", {"true", "false", "true", "false", "true", "false", "true"}},
  };
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(steps[i].calls, expected[i].calls) << steps[i].what;
  // Checks that the fake recorded no error at any point in the run.
  EXPECT_EQ(wv2test::fake_errors(), "");
}

// The texts of a window's children of class `kind`.
std::vector<std::wstring> child_texts(HWND parent, const wchar_t* kind) {
  // EnumChildWindows visits every descendant, not only direct children. The captureless callback
  // gets this struct through LPARAM, and class names are compared case-insensitively.
  struct Search {
    const wchar_t* kind;
    std::vector<std::wstring> texts;
  } search{kind, {}};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (lstrcmpiW(name, search.kind) != 0) return TRUE;
        // Texts longer than 1023 characters are cut short, so a longer expected text would never
        // match.
        wchar_t text[1024] = {};
        GetWindowTextW(child, text, 1024);
        search.texts.emplace_back(text);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.texts;
}

// The message box (a dialog of the system's class) of process `pid`.
HWND box_of(DWORD pid) {
  // Returns the first visible top-level window of the process whose class is exactly #32770.
  // Returning FALSE from the callback stops the enumeration at that window.
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& search = *reinterpret_cast<Search*>(data);
        DWORD owner_pid = 0;
        GetWindowThreadProcessId(window, &owner_pid);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner_pid != search.pid || lstrcmpW(name, L"#32770") != 0 || !IsWindowVisible(window))
          return TRUE;
        search.found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring wide(std::string_view text) {
  // Makes two passes: the first returns the UTF-16 length, the second fills the string. An empty
  // view gives length 0 and an empty string.
  std::wstring out(
      std::size_t(MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)),
      L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
  return out;
}

// No runtime: the user sees the standard error's text in a box with an error
// icon and no owner, dismisses it, and the process ends with 101.
TEST(Win32App, WithoutARuntimeABoxSaysWhyBeforeTheExitCode101) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for Wine's windows";
  // Standard error into a file, as an observer of the process would read it.
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  const std::wstring log = std::wstring(folder) + L"qn-no-runtime-" +
                           std::to_wstring(GetCurrentProcessId()) + L".stderr";
  // The handle is inheritable and CreateProcessW is passed TRUE for inheritance, so the child
  // writes both standard error and standard output into the log.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // The share flags let the child write while this process holds the file, and let the file be
  // opened again for reading later.
  HANDLE err = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  // The environment argument of CreateProcessW is null, so the child inherits this environment
  // without the folder variable.
  SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
  // Adds the Z: drive to the build's POSIX path, turns slashes into backslashes and quotes the
  // result, so that a space in the path cannot split the command line.
  std::wstring command = L"\"Z:";
  for (const char* p = QN_APP_EXE; *p; ++p) command += *p == '/' ? L'\\' : wchar_t(*p);
  command += L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = err;
  startup.hStdOutput = err;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &process));
  // This process closes its own copy straight after the child starts; the child keeps its
  // inherited copy.
  CloseHandle(err);
  CloseHandle(process.hThread);

  HWND box = nullptr;
  // The lambda stores what it found in box, so the window is known as soon as the wait ends.
  EXPECT_TRUE(wait_until([&] { return (box = box_of(process.dwProcessId)) != nullptr; }))
      << "no message box within a minute";
  // Builds the expected text with the same functions the app uses, so a change of wording there is
  // followed here.
  const std::string expected = run_failed_text(setup_failed_text(WEBVIEW2_NOT_INSTALLED_TEXT));
  if (box) {
    wchar_t title[64] = {};
    GetWindowTextW(box, title, 64);
    EXPECT_STREQ(title, L"QuenliVPN");
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr) << "a box of its own, owned by no window";
    std::vector<std::wstring> statics = child_texts(box, L"Static");
    EXPECT_NE(std::find(statics.begin(), statics.end(), wide(expected)), statics.end())
        << "the box says what standard error says";
    // The error icon: an icon static beside the text.
    bool icon = false;
    // A child is a match when its style, masked with SS_TYPEMASK, is SS_ICON and it returns an
    // icon handle. The last icon static visited sets the flag.
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
          if ((GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            *reinterpret_cast<bool*>(data) = SendMessageW(child, STM_GETICON, 0, 0) != 0;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&icon));
    EXPECT_TRUE(icon) << "an icon beside the text";
    EXPECT_EQ(child_texts(box, L"Button"), std::vector<std::wstring>{L"OK"});
    // The user presses OK.
    HWND ok = FindWindowExW(box, nullptr, L"Button", nullptr);
    // Posts instead of sending, so this thread does not block on the other process's dialog loop.
    PostMessageW(ok, BM_CLICK, 0, 0);
  } else {
    // Ends the process with 1 when there is no box, so the exit-code check fails instead of the
    // wait hanging.
    TerminateProcess(process.hProcess, 1);
  }
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0)
      << "the process did not end within a minute of the box's dismissal";
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  EXPECT_EQ(code, 101u);
  std::string written;
  if (HANDLE in = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
      in != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0)
      written.append(buffer, got);
    CloseHandle(in);
  }
  // Strips every trailing CR and LF, so the comparison holds whichever line ending the child
  // wrote.
  DeleteFileW(log.c_str());
  while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.pop_back();
  EXPECT_EQ(written, expected) << "standard error keeps its line";
}

}  // namespace
}  // namespace qn
