// The Windows shell under Wine: the executable's resources read back from the
// built file, the window and tray behaviour of the Win32 shell (with the fake
// runtime's child window over the page where the frame is tested), and the exit
// codes of the executable's fatal start-up paths.

#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/desktop/startup.hpp"
#include "lib/win32/win32_shell.hpp"
#include "webview2_host_support.hpp"

namespace qn {
namespace {

// Build paths are POSIX paths; Wine shows the root file system as drive Z:.
std::wstring host_path(const char* path) {
  std::wstring out = L"Z:";
  for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : wchar_t(*p);
  return out;
}

std::vector<std::uint8_t> read_host_file(const std::string& path) {
  std::ifstream in(std::string("Z:") + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Resources {
  HMODULE module = LoadLibraryExW(host_path(QN_APP_EXE).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ~Resources() {
    if (module) FreeLibrary(module);
  }
  std::vector<std::uint8_t> get(LPCWSTR type, int id) const {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    auto* data = static_cast<const std::uint8_t*>(LockResource(loaded));
    return {data, data + SizeofResource(module, found)};
  }
};

std::uint16_t u16(const std::vector<std::uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8;
}
std::uint32_t u32(const std::vector<std::uint8_t>& b, size_t at) {
  return u16(b, at) | std::uint32_t(u16(b, at + 2)) << 16;
}
std::uint32_t be32(const std::vector<std::uint8_t>& b, size_t at) {
  return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(ExecutableResources, IconGroupHoldsSixRgbaPngImages) {
  Resources exe;
  ASSERT_NE(exe.module, nullptr);
  auto group = exe.get(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(u16(group, 0), 0);
  EXPECT_EQ(u16(group, 2), 1);
  ASSERT_EQ(u16(group, 4), 6);
  ASSERT_EQ(group.size(), 6u + 6 * 14);
  const int sizes[] = {16, 32, 48, 64, 128, 256};
  for (int i = 0; i < 6; ++i) {
    size_t at = 6 + size_t(i) * 14;
    int size = sizes[i];
    EXPECT_EQ(group[at], size == 256 ? 0 : size);
    EXPECT_EQ(group[at + 1], size == 256 ? 0 : size);
    EXPECT_EQ(u16(group, at + 4), 1);                                // planes
    EXPECT_EQ(u16(group, at + 6), 32);                               // bits per pixel
    auto image = exe.get(MAKEINTRESOURCEW(3), u16(group, at + 12));  // RT_ICON
    ASSERT_EQ(image.size(), u32(group, at + 8)) << size;
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_TRUE(std::equal(std::begin(signature), std::end(signature), image.begin())) << size;
    EXPECT_EQ(be32(image, 16), std::uint32_t(size));  // IHDR width
    EXPECT_EQ(be32(image, 20), std::uint32_t(size));  // IHDR height
    EXPECT_EQ(image[24], 8);                          // 8 bits a channel
    EXPECT_EQ(image[25], 6);                          // RGBA
    // The very image the default window icon's pixels come from.
    EXPECT_EQ(image,
              read_host_file(std::string(QN_ICON_DIR) + "/icon-" + std::to_string(size) + ".png"));
  }
}

std::wstring version_string(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &length) || !value) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ExecutableResources, VersionBlock) {
  auto path = host_path(QN_APP_EXE);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, DWORD(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(version_string(block, L"CompanyName"), L"qn");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"QuenliVPN");
  EXPECT_EQ(version_string(block, L"FileVersion"), L"0.1.0");
  EXPECT_EQ(version_string(block, L"ProductName"), L"QuenliVPN");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.1.0");
  EXPECT_EQ(version_string(block, L"LegalCopyright"), L"<none>");
  EXPECT_EQ(version_string(block, L"InternalName"), L"<none>");
}

TEST(ExecutableResources, ManifestAsksOnlyForCommonControlsSix) {
  Resources exe;
  auto bytes = exe.get(MAKEINTRESOURCEW(24), 1);  // RT_MANIFEST
  std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\""), std::string::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string::npos);
  EXPECT_NE(manifest.find("processorArchitecture=\"*\""), std::string::npos);
  for (auto absent : {"requestedExecutionLevel", "dpiAware", "supportedOS", "trustInfo"})
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}

// The window and tray behaviour, driven by the messages Windows would send.
TEST(Win32Shell, CloseHidesAndOnlyAReleasedLeftClickOnTheTrayBringsTheWindowBack) {
  // Wine makes windows only on a display (scripts/test.d/shell.sh runs this under Xvfb).
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for Wine's windows";
  win32::Win32Shell shell(nullptr);  // the window alone, without a runtime
  shell.set_setup(setup_tray_icon);
  shell.add_window_event_listener([&shell](ShellWindow& window, WindowEvent& event) {
    handle_window_event(shell, window, event);
  });
  auto context = build_generated_context(embedded_asset_table());

  struct Seen {
    bool visible_at_start = false, hidden_after_close = false, hidden_after_other_clicks = false;
    bool visible_after_left_release = false, alive_after_close = false, frameless = false;
    bool app_window = false;
    LONG width = 0, height = 0, min_width = 0, min_height = 0;
  } seen;
  std::thread driver([&] {
    // Wine on a busy machine can take a while to show it: a minute, then give up and end.
    HWND hwnd = nullptr;
    for (int i = 0; i < 6000; ++i, Sleep(10))
      if ((hwnd = shell.main_hwnd()) && IsWindowVisible(hwnd)) break;
    if (!hwnd) {
      // Without a window the shell cannot be asked to end its loop: end the suite, failed.
      std::fprintf(stderr, "FAILED: the main window was not made within a minute\n");
      std::fflush(nullptr);
      ExitProcess(1);
    }
    auto tray = [&](UINT mouse) { SendMessageW(hwnd, win32::WM_QN_TRAY, 1, MAKELPARAM(mouse, 1)); };
    seen.visible_at_start = IsWindowVisible(hwnd);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    seen.width = rect.right - rect.left;
    seen.height = rect.bottom - rect.top;
    RECT client;
    GetClientRect(hwnd, &client);
    // No native frame or title bar: the client area is the whole window.
    seen.frameless = client.right == seen.width && client.bottom == seen.height;
    seen.app_window = GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW;
    MINMAXINFO limits{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    seen.min_width = limits.ptMinTrackSize.x;
    seen.min_height = limits.ptMinTrackSize.y;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    seen.hidden_after_close = !IsWindowVisible(hwnd);
    seen.alive_after_close = IsWindow(hwnd);
    for (UINT mouse : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK,
                       WM_MOUSEMOVE})
      tray(mouse);
    seen.hidden_after_other_clicks = !IsWindowVisible(hwnd);
    tray(WM_LBUTTONUP);
    seen.visible_after_left_release = IsWindowVisible(hwnd);
    shell.request_exit(0);
  });
  auto code = shell.run(context);
  driver.join();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(seen.visible_at_start);
  EXPECT_EQ(seen.width, 1520);
  EXPECT_EQ(seen.height, 980);
  EXPECT_TRUE(seen.frameless);
  EXPECT_TRUE(seen.app_window);
  EXPECT_EQ(seen.min_width, 1280);
  EXPECT_EQ(seen.min_height, 820);
  EXPECT_TRUE(seen.hidden_after_close);
  EXPECT_TRUE(seen.alive_after_close);
  EXPECT_TRUE(seen.hidden_after_other_clicks);
  EXPECT_TRUE(seen.visible_after_left_release);
}

TEST(Win32Shell, TrayMessagesMapToButtonAndState) {
  using K = TrayIconEvent::Kind;
  struct Case {
    UINT message;
    K kind;
    MouseButton button;
    ButtonState state;
  };
  for (auto c : {Case{WM_LBUTTONUP, K::click, MouseButton::left, ButtonState::released},
                 Case{WM_LBUTTONDOWN, K::click, MouseButton::left, ButtonState::pressed},
                 Case{WM_RBUTTONUP, K::click, MouseButton::right, ButtonState::released},
                 Case{WM_MBUTTONDOWN, K::click, MouseButton::middle, ButtonState::pressed},
                 Case{WM_LBUTTONDBLCLK, K::double_click, MouseButton::left, ButtonState::pressed},
                 // NOTIFYICON_VERSION_4's right click: like the other non-left clicks.
                 Case{WM_CONTEXTMENU, K::click, MouseButton::right, ButtonState::released}}) {
    auto event = win32::tray_event_from_message(c.message);
    ASSERT_TRUE(event) << c.message;
    EXPECT_EQ(event->kind, c.kind);
    EXPECT_EQ(event->button, c.button);
    EXPECT_EQ(event->state, c.state);
  }
  EXPECT_FALSE(win32::tray_event_from_message(NIN_SELECT));
}

// The shadow's call as the shell makes it (Wine composes no shadow to look at).
std::mutex extend_mutex;
std::vector<std::pair<HWND, MARGINS>> extend_calls;
HRESULT WINAPI record_extend_frame(HWND hwnd, const MARGINS* margins) {
  std::lock_guard lock(extend_mutex);
  extend_calls.emplace_back(hwnd, *margins);
  return S_OK;
}

// Windows' rule for where the mouse goes: the deepest visible window at the
// point answers WM_NCHITTEST, and HTTRANSPARENT passes it on to the parent.
struct Hit {
  HWND window;
  LRESULT code;
};
Hit hit_test(HWND top, POINT screen) {
  HWND window = top;
  for (;;) {
    POINT at = screen;
    ScreenToClient(window, &at);
    HWND child = ChildWindowFromPointEx(window, at, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
    if (!child || child == window) break;
    window = child;
  }
  for (;;) {
    LRESULT code = SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (code != HTTRANSPARENT || window == top) return Hit{window, code};
    window = GetParent(window);
  }
}

// The icon is shown while the system can modify it.
bool tray_icon_shown(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &data);
}

template <class F>
bool wait_until(F done) {
  // Wine on a busy machine: a minute.
  for (int i = 0; i < 6000; ++i, Sleep(10))
    if (done()) return true;
  return false;
}

RECT window_rect(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  return rect;
}

RECT screen_client_rect(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  return client;
}

bool same(const RECT& a, const RECT& b) {
  return EqualRect(&a, &b);
}

std::string text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

// The frame with the runtime's child window over the page: the bands answer the
// sizing codes, maximising fills the work area, the shadow is asked for, and the
// tray icon comes back after Explorer restarts and is gone after quitting.
TEST(Win32Shell, BandsMaximiseShadowAndTrayWithTheRuntimesChildWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for Wine's windows";
  wv2test::ScopedVariable runtime(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                  wv2test::ready_runtime_folder());
  win32::Win32Shell shell(win32::make_webview2_host(), win32::FrameCalls{&record_extend_frame});
  shell.set_setup(setup_tray_icon);
  auto context = build_generated_context(embedded_asset_table());

  struct Seen {
    bool ready = false, icon_at_start = false, icon_after_loss = true, icon_again = false;
    std::vector<std::pair<std::string, LRESULT>> codes;
    bool centre_is_the_childs = false;
    RECT webview{}, client{}, maximised_client{}, work{}, maximised_webview{}, restored{}, before{};
  } seen;
  HWND hwnd = nullptr;
  std::thread driver([&] {
    HWND child = nullptr;
    // Inside bands of the system's sizing frame (96 DPI here).
    const int band = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
    const RECT expected_webview{band, band, 1520 - band, 980 - band};
    seen.ready = wait_until([&] {
      hwnd = shell.main_hwnd();
      child = hwnd ? FindWindowExW(hwnd, nullptr, L"FakeWebView2Child", nullptr) : nullptr;
      if (!child || !IsWindowVisible(child)) return false;
      RECT placed{};
      GetWindowRect(child, &placed);
      MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&placed), 2);
      return same(placed, expected_webview);
    });
    if (!seen.ready) {
      if (hwnd)
        shell.request_exit(1);
      else
        ExitProcess(1);
      return;
    }
    GetWindowRect(child, &seen.webview);
    MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&seen.webview), 2);
    const RECT r = window_rect(hwnd);
    seen.before = r;
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    struct Probe {
      const char* name;
      LONG x, y;
    };
    for (auto [name, x, y] :
         {Probe{"left", 1, h / 2}, Probe{"right", w - 2, h / 2}, Probe{"top", w / 2, 1},
          Probe{"bottom", w / 2, h - 2}, Probe{"top-left", 1, 1}, Probe{"top-right", w - 2, 1},
          Probe{"bottom-left", 1, h - 2}, Probe{"bottom-right", w - 2, h - 2},
          Probe{"title bar", 300, 20}, Probe{"page", w / 2, h / 2}})
      seen.codes.emplace_back(name, hit_test(hwnd, POINT{r.left + x, r.top + y}).code);
    seen.centre_is_the_childs =
        hit_test(hwnd, POINT{r.left + w / 2, r.top + h / 2}).window == child;

    // Explorer restarts without our icon; its broadcast brings it back.
    seen.icon_at_start = tray_icon_shown(hwnd);
    NOTIFYICONDATAW lost{};
    lost.cbSize = sizeof lost;
    lost.hWnd = hwnd;
    lost.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &lost);
    seen.icon_after_loss = tray_icon_shown(hwnd);
    SendMessageW(hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    seen.icon_again = tray_icon_shown(hwnd);

    PostMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    wait_until([&] { return IsZoomed(hwnd) != FALSE; });
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
    seen.work = monitor.rcWork;
    wait_until([&] { return same(screen_client_rect(hwnd), seen.work); });
    seen.maximised_client = screen_client_rect(hwnd);
    wait_until([&] {
      GetWindowRect(child, &seen.maximised_webview);
      return same(seen.maximised_webview, seen.work);
    });
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    wait_until([&] { return !IsZoomed(hwnd) && same(window_rect(hwnd), seen.before); });
    seen.restored = window_rect(hwnd);
    shell.request_exit(0);
  });
  auto code = shell.run(context);
  driver.join();
  ASSERT_TRUE(seen.ready) << "the window and the runtime's child window inside its bands";
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  const int band = GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
  ASSERT_GT(band, 0);
  EXPECT_EQ(text(seen.webview), text(RECT{band, band, 1520 - band, 980 - band}));
  const std::vector<std::pair<std::string, LRESULT>> expected{{"left", HTLEFT},
                                                              {"right", HTRIGHT},
                                                              {"top", HTTOP},
                                                              {"bottom", HTBOTTOM},
                                                              {"top-left", HTTOPLEFT},
                                                              {"top-right", HTTOPRIGHT},
                                                              {"bottom-left", HTBOTTOMLEFT},
                                                              {"bottom-right", HTBOTTOMRIGHT},
                                                              {"title bar", HTCLIENT},
                                                              {"page", HTCLIENT}};
  EXPECT_EQ(seen.codes, expected);
  EXPECT_TRUE(seen.centre_is_the_childs);
  EXPECT_TRUE(seen.icon_at_start);
  EXPECT_FALSE(seen.icon_after_loss);
  EXPECT_TRUE(seen.icon_again);
  EXPECT_EQ(text(seen.maximised_client), text(seen.work));
  EXPECT_EQ(text(seen.maximised_webview), text(seen.work));
  EXPECT_EQ(text(seen.restored), text(seen.before));
  // Quitting took the icon away before the process would end.
  EXPECT_FALSE(tray_icon_shown(hwnd));
  {
    std::lock_guard lock(extend_mutex);
    ASSERT_FALSE(extend_calls.empty());
    EXPECT_EQ(extend_calls.front().first, hwnd);
    const MARGINS m = extend_calls.front().second;
    EXPECT_EQ((std::vector<int>{m.cxLeftWidth, m.cxRightWidth, m.cyTopHeight, m.cyBottomHeight}),
              (std::vector<int>{1, 1, 1, 1}));
  }
  EXPECT_EQ(wv2test::fake_errors(), "");
}

DWORD run_app_with_fault(const wchar_t* fault) {
  SetEnvironmentVariableW(L"QN_TEST_SHELL_FAULT", fault);
  std::wstring command = L"\"" + host_path(QN_APP_EXE) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
  SetEnvironmentVariableW(L"QN_TEST_SHELL_FAULT", nullptr);
  if (!started) return DWORD(-1);
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = DWORD(-2);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

TEST(Win32App, FatalStartUpPathsExitWith101) {
  EXPECT_EQ(run_app_with_fault(L"context-thread"), 101u);
  EXPECT_EQ(run_app_with_fault(L"context"), 101u);
  // With the runtime: the tray icon's fault comes after the webview started (without one, the
  // runtime's failure comes first, and its box would wait for a user).
  wv2test::ScopedVariable runtime(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                  wv2test::ready_runtime_folder());
  EXPECT_EQ(run_app_with_fault(L"setup"), 101u);
}

}  // namespace
}  // namespace qn
