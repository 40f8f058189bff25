// The Windows shell under Wine: the executable's resources read back from the
// built file, the window and tray behaviour of the Win32 shell (with the fake
// runtime's child window over the page where the frame is tested), and the exit
// codes of the executable's fatal start-up paths. The window tests need a
// display (scripts/test.d/shell.sh; windows_e2e.sh runs the start rectangle's
// at 200 %) and skip without one.

#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/desktop/startup.hpp"
#include "lib/win32/win32_shell.hpp"
#include "lib/win32/window_thread.hpp"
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

// ---- The window and tray behaviour, driven by the messages Windows would send.

using wv2test::wait_until;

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

RECT work_area_of(HWND hwnd) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
  return monitor.rcWork;
}

// The icon is shown while the system can modify it.
bool tray_icon_shown(HWND hwnd) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd;
  data.uID = 1;
  return Shell_NotifyIconW(NIM_MODIFY, &data);
}

void tray(HWND hwnd, UINT message) {
  SendMessageW(hwnd, win32::WM_QN_TRAY, 1, MAKELPARAM(message, 1));
}

// The shell as start-up builds it (closing hides, the tray icon, its clicks),
// with the window alone (no runtime) unless given a host, run with `drive` on
// a thread of its own once the loop runs (the setup step showed the icon) and
// `ready` holds for the main window; the driver's end quits. The driver's
// window, and the shell's exit code.
struct Driven {
  HWND hwnd = nullptr;
  bool ready = false;
  std::expected<int, std::string> code = 0;
};

// Whether the window's message loop runs: a posted message is taken from the
// queue there, never while the setup step waits in a call to the tray (that
// wait runs only the messages sent to the window).
bool loop_runs(HWND hwnd) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  return win32::post_to_window(hwnd, [ran] { *ran = true; }) &&
         wait_until([&] { return ran->load(); });
}

template <class Drive, class Ready>
Driven run_driven(win32::Win32Shell& shell, Drive drive, Ready ready) {
  shell.set_setup(setup_tray_icon);
  shell.add_window_event_listener([&shell](ShellWindow& window, WindowEvent& event) {
    handle_window_event(shell, window, event);
  });
  auto context = build_generated_context(embedded_asset_table());
  Driven out;
  std::thread driver([&] {
    out.ready = wait_until([&] {
      return (out.hwnd = shell.main_hwnd()) && tray_icon_shown(out.hwnd) && ready(out.hwnd);
    });
    if (!out.hwnd) {
      // Without a window the shell cannot be asked to end its loop: end the suite, failed.
      std::fprintf(stderr, "FAILED: the main window was not made within a minute\n");
      std::fflush(nullptr);
      ExitProcess(1);
    }
    if (out.ready) out.ready = loop_runs(out.hwnd);
    if (out.ready) drive(out.hwnd);
    shell.request_exit(0);
  });
  out.code = shell.run(context);
  driver.join();
  return out;
}

template <class Drive>
Driven run_driven(win32::Win32Shell& shell, Drive drive) {
  return run_driven(shell, drive, [](HWND hwnd) { return IsWindowVisible(hwnd) != FALSE; });
}

#define QN_NEEDS_DISPLAY() \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for Wine's windows"

// Wine makes windows only on a display (scripts/test.d/shell.sh runs these under Xvfb).
TEST(Win32Shell, StartsShownCentredAndFramelessWithATaskbarButton) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  RECT rect{}, client{}, work{};
  bool app_window = false;
  auto run = run_driven(shell, [&](HWND hwnd) {
    rect = window_rect(hwnd);
    GetClientRect(hwnd, &client);
    work = work_area_of(hwnd);
    app_window = GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW;
  });
  ASSERT_TRUE(run.ready);
  ASSERT_TRUE(run.code) << run.code.error();
  EXPECT_EQ(*run.code, 0);
  // No native frame or title bar: the client area is the whole window.
  EXPECT_EQ(client.right, rect.right - rect.left);
  EXPECT_EQ(client.bottom, rect.bottom - rect.top);
  EXPECT_EQ(rect.left - work.left, work.right - rect.right) << text(rect) << " in " << text(work);
  EXPECT_LE(std::abs((rect.top - work.top) - (work.bottom - rect.bottom)), 1) << text(rect);
  EXPECT_TRUE(app_window);
}

// At the display's DPI (96 unless the test's caller set Wine's "LogPixels"):
// the configured sizes where the work area holds them, else the work area's.
TEST(Win32Shell, StartRectangleAndMinimumTrackingSizeFitTheWorkAreaAtItsDpi) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  RECT rect{}, work{};
  MINMAXINFO limits{};
  UINT dpi = 0;
  auto run = run_driven(shell, [&](HWND hwnd) {
    rect = window_rect(hwnd);
    work = work_area_of(hwnd);
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    HDC screen = GetDC(nullptr);
    dpi = UINT(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  });
  ASSERT_TRUE(run.ready);
  ASSERT_TRUE(run.code) << run.code.error();
  struct Case {
    UINT dpi;
    RECT work, start;
    SIZE minimum;
  };
  // Xvfb's screens here have no taskbar: the work area is the screen.
  const Case cases[] = {
      {96, {0, 0, 1920, 1200}, {200, 110, 1720, 1090}, {1280, 820}},
      {96, {0, 0, 2560, 1600}, {520, 310, 2040, 1290}, {1280, 820}},
      // 200 % of 2560 x 1600 is 1280 x 800: neither size fits its height.
      {192, {0, 0, 2560, 1600}, {0, 0, 2560, 1600}, {2560, 1600}},
  };
  const Case* expected = nullptr;
  for (const auto& c : cases)
    if (c.dpi == dpi && same(c.work, work)) expected = &c;
  if (!expected) GTEST_SKIP() << "no expectation for " << dpi << " DPI on " << text(work);
  EXPECT_EQ(text(rect), text(expected->start)) << dpi << " DPI";
  EXPECT_EQ(limits.ptMinTrackSize.x, expected->minimum.cx) << dpi << " DPI";
  EXPECT_EQ(limits.ptMinTrackSize.y, expected->minimum.cy) << dpi << " DPI";
}

// Moved to a monitor of another DPI: the system's rectangle keeps the logical
// size, and where that is larger than the work area it is fitted to it.
TEST(Win32Shell, TheRectangleSuggestedOnADpiChangeIsFittedToTheWorkArea) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  RECT work{}, fitted{}, kept{};
  auto run = run_driven(shell, [&](HWND hwnd) {
    work = work_area_of(hwnd);
    RECT large{work.left + 10, work.top + 10, work.left + 10 + 3040, work.top + 10 + 1960};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&large));
    fitted = window_rect(hwnd);
    RECT fits{work.left + 30, work.top + 20, work.left + 30 + 1400, work.top + 20 + 900};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&fits));
    kept = window_rect(hwnd);
  });
  ASSERT_TRUE(run.ready);
  EXPECT_EQ(text(fitted), text(work));
  // One that fits is taken as suggested.
  EXPECT_EQ(text(kept),
            text(RECT{work.left + 30, work.top + 20, work.left + 1430, work.top + 920}));
}

TEST(Win32Shell, CloseHidesTheWindowWithoutDestroyingIt) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  bool hidden = false, alive = false;
  auto run = run_driven(shell, [&](HWND hwnd) {
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    hidden = !IsWindowVisible(hwnd);
    alive = IsWindow(hwnd);
  });
  ASSERT_TRUE(run.ready);
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(alive);
}

// A released left click and a selection of the icon (the mouse's NIN_SELECT,
// the keyboard's NIN_KEYSELECT) bring the window back; nothing else does.
TEST(Win32Shell, OnlyAReleasedLeftClickOrASelectionOfTheTrayIconShowsTheWindow) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  std::vector<std::pair<UINT, bool>> shown;
  auto run = run_driven(shell, [&](HWND hwnd) {
    for (UINT message :
         {UINT(WM_RBUTTONDOWN), UINT(WM_RBUTTONUP), UINT(WM_CONTEXTMENU), UINT(WM_MBUTTONUP),
          UINT(WM_LBUTTONDOWN), UINT(WM_LBUTTONDBLCLK), UINT(WM_MOUSEMOVE),
          UINT(NIN_BALLOONUSERCLICK), UINT(WM_LBUTTONUP), UINT(NIN_SELECT), UINT(NIN_KEYSELECT)}) {
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
      tray(hwnd, message);
      shown.emplace_back(message, IsWindowVisible(hwnd) != FALSE);
    }
  });
  ASSERT_TRUE(run.ready);
  for (auto [message, visible] : shown)
    EXPECT_EQ(visible, message == WM_LBUTTONUP || message == NIN_SELECT || message == NIN_KEYSELECT)
        << "message " << message;
}

// Hidden, then every monitor it was on went away: shown again (the tray's
// click, the show command), it is centred on the nearest work area; a window
// at least half on screen stays where it was.
TEST(Win32Shell, AWindowShownOffEveryMonitorComesBackCentredOnTheNearest) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  RECT start{}, work{}, after_tray{}, after_command{}, half_on{}, left_half_on{};
  bool visible = false;
  auto run = run_driven(shell, [&](HWND hwnd) {
    start = window_rect(hwnd);
    work = work_area_of(hwnd);
    const int w = start.right - start.left;
    auto hide_at = [&](int x, int y) {
      SendMessageW(hwnd, WM_CLOSE, 0, 0);
      SetWindowPos(hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    };
    hide_at(work.right + 5000, work.bottom + 3000);
    tray(hwnd, WM_LBUTTONUP);
    visible = IsWindowVisible(hwnd);
    after_tray = window_rect(hwnd);
    hide_at(work.left - w + 10, work.top + 40);  // 10 pixels left on the screen
    show_main_window(shell);
    wait_until([&] { return IsWindowVisible(hwnd) != FALSE; });
    after_command = window_rect(hwnd);
    // Half of it still on the screen: left alone.
    hide_at(work.right - w / 2, work.top + 20);
    half_on = window_rect(hwnd);
    tray(hwnd, WM_LBUTTONUP);
    left_half_on = window_rect(hwnd);
  });
  ASSERT_TRUE(run.ready);
  EXPECT_TRUE(visible);
  EXPECT_EQ(text(after_tray), text(start)) << "centred in " << text(work);
  EXPECT_EQ(text(after_command), text(start));
  EXPECT_EQ(text(left_half_on), text(half_on));
}

// Maximised when hidden there: maximised again on the nearest monitor, and
// restoring puts it centred on that monitor.
TEST(Win32Shell, AMaximisedWindowShownOffEveryMonitorIsMaximisedOnTheNearest) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  RECT start{}, work{}, client{}, restored{};
  bool visible = false, zoomed = false;
  auto run = run_driven(shell, [&](HWND hwnd) {
    start = window_rect(hwnd);
    work = work_area_of(hwnd);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    wait_until([&] { return IsZoomed(hwnd) != FALSE; });
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    SetWindowPos(hwnd, nullptr, work.right + 5000, work.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    tray(hwnd, WM_LBUTTONUP);
    visible = IsWindowVisible(hwnd);
    zoomed = IsZoomed(hwnd);
    wait_until([&] { return same(screen_client_rect(hwnd), work); });
    client = screen_client_rect(hwnd);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    wait_until([&] { return !IsZoomed(hwnd) && same(window_rect(hwnd), start); });
    restored = window_rect(hwnd);
  });
  ASSERT_TRUE(run.ready);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(zoomed);
  EXPECT_EQ(text(client), text(work));
  EXPECT_EQ(text(restored), text(start));
}

// Restart Manager (installers), a logoff or a shutdown: the app agrees to end,
// and ends as the quit command does: icon removed, then exit code 0.
std::vector<std::pair<UINT, bool>> exits;  // code, whether the icon was still shown
HWND ending_window = nullptr;
void WINAPI record_exit(UINT code) {
  exits.emplace_back(code, tray_icon_shown(ending_window));
}

TEST(Win32Shell, TheSessionsEndRemovesTheTrayIconThenEndsWithZero) {
  QN_NEEDS_DISPLAY();
  exits.clear();
  win32::Win32Shell shell(nullptr, win32::SystemCalls{nullptr, &record_exit});
  LRESULT query = 0;
  bool icon_before = false;
  std::size_t exits_when_cancelled = 1;
  auto run = run_driven(shell, [&](HWND hwnd) {
    ending_window = hwnd;
    icon_before = tray_icon_shown(hwnd);
    query = SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
    // Another program refused: the session goes on, and so does the app.
    SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
    exits_when_cancelled = exits.size();
    SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  });
  ASSERT_TRUE(run.ready);
  EXPECT_TRUE(icon_before);
  EXPECT_EQ(query, TRUE);
  EXPECT_EQ(exits_when_cancelled, 0u);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].first, 0u);
  EXPECT_FALSE(exits[0].second) << "the icon was still shown when the process ended";
}

// The session ends while the icon is being added: the system runs the
// messages sent to the window while the add waits for the tray, here after the
// tray took the icon. The icon is removed all the same before the process ends.
BOOL WINAPI add_then_end_session(DWORD message, PNOTIFYICONDATAW data) {
  const BOOL done = Shell_NotifyIconW(message, data);
  if (message == NIM_ADD && done) {
    ending_window = data->hWnd;
    SendMessageW(data->hWnd, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP);
    SendMessageW(data->hWnd, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
  }
  return done;
}

TEST(Win32Shell, TheSessionsEndDuringTheIconsAddStillRemovesIt) {
  QN_NEEDS_DISPLAY();
  exits.clear();
  win32::Win32Shell shell(nullptr,
                          win32::SystemCalls{nullptr, &record_exit, &add_then_end_session});
  shell.set_setup(setup_tray_icon);
  auto context = build_generated_context(embedded_asset_table());
  // The setup step ran the session's end; the hook returned, so the loop runs on and is quit.
  std::thread driver([&] {
    if (!wait_until([&] { return shell.main_hwnd() && loop_runs(shell.main_hwnd()); })) {
      std::fprintf(stderr, "FAILED: the message loop did not run within a minute\n");
      std::fflush(nullptr);
      ExitProcess(1);
    }
    shell.request_exit(0);
  });
  auto code = shell.run(context);
  driver.join();
  ASSERT_TRUE(code) << code.error();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].first, 0u);
  EXPECT_FALSE(exits[0].second) << "the icon was still shown when the process ended";
  EXPECT_FALSE(tray_icon_shown(ending_window));
}

// The executable's icon at the sizes the window's DPI asks for (the test
// carries the application's resources), not the 16-pixel image scaled up.
SIZE icon_size(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) return SIZE{};
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return SIZE{bitmap.bmWidth, bitmap.bmHeight};
}

TEST(Win32Shell, TheWindowsIconsComeFromTheExecutableAtTheSizesOfItsDpi) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  SIZE small{}, big{};
  auto run = run_driven(shell, [&](HWND hwnd) {
    small = icon_size(reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0)));
    big = icon_size(reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0)));
  });
  ASSERT_TRUE(run.ready);
  EXPECT_EQ(small.cx, GetSystemMetrics(SM_CXSMICON));
  EXPECT_EQ(small.cy, GetSystemMetrics(SM_CYSMICON));
  EXPECT_EQ(big.cx, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(big.cy, GetSystemMetrics(SM_CYICON));
}

// "TaskbarCreated": after Explorer restarted without the icon it is added
// again, and while it still exists (the taskbar's DPI changed) it stays;
// quitting takes it away.
TEST(Win32Shell, TaskbarCreatedShowsTheIconAgainAndQuittingRemovesIt) {
  QN_NEEDS_DISPLAY();
  win32::Win32Shell shell(nullptr);
  bool at_start = false, after_loss = true, again = false, kept = false;
  auto run = run_driven(shell, [&](HWND hwnd) {
    const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    at_start = tray_icon_shown(hwnd);
    NOTIFYICONDATAW lost{};
    lost.cbSize = sizeof lost;
    lost.hWnd = hwnd;
    lost.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &lost);
    after_loss = tray_icon_shown(hwnd);
    SendMessageW(hwnd, taskbar_created, 0, 0);
    again = tray_icon_shown(hwnd);
    SendMessageW(hwnd, taskbar_created, 0, 0);
    kept = tray_icon_shown(hwnd);
  });
  ASSERT_TRUE(run.ready);
  ASSERT_TRUE(run.code) << run.code.error();
  EXPECT_TRUE(at_start);
  EXPECT_FALSE(after_loss);
  EXPECT_TRUE(again);
  EXPECT_TRUE(kept);
  EXPECT_FALSE(tray_icon_shown(run.hwnd)) << "quitting took the icon away";
}

// ---- The frame, with the fake runtime's child window over the page.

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

// Inside bands of the system's sizing frame (96 DPI here).
int band() {
  return GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
}

HWND runtime_child(HWND hwnd) {
  return FindWindowExW(hwnd, nullptr, L"FakeWebView2Child", nullptr);
}

// The runtime's child window is shown inside the bands.
bool webview_inside_bands(HWND hwnd) {
  HWND child = runtime_child(hwnd);
  if (!child || !IsWindowVisible(child)) return false;
  RECT placed{};
  GetWindowRect(child, &placed);
  MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&placed), 2);
  const RECT window = window_rect(hwnd);
  return same(placed, RECT{band(), band(), window.right - window.left - band(),
                           window.bottom - window.top - band()});
}

class Win32ShellWithRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for Wine's windows";
    ASSERT_GT(band(), 0);
  }
  void TearDown() override { EXPECT_EQ(wv2test::fake_errors(), ""); }

  template <class Drive>
  Driven run(Drive drive, win32::SystemCalls calls = win32::system_calls()) {
    wv2test::ScopedVariable runtime(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                    wv2test::ready_runtime_folder());
    win32::Win32Shell shell(win32::make_webview2_host(), calls);
    return run_driven(shell, drive, webview_inside_bands);
  }
};

TEST_F(Win32ShellWithRuntime, TheBandsAnswerTheSizingCodesOverTheRuntimesChildWindow) {
  std::vector<std::pair<std::string, LRESULT>> codes;
  bool centre_is_the_childs = false;
  auto run = this->run([&](HWND hwnd) {
    const RECT r = window_rect(hwnd);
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
      codes.emplace_back(name, hit_test(hwnd, POINT{r.left + x, r.top + y}).code);
    centre_is_the_childs =
        hit_test(hwnd, POINT{r.left + w / 2, r.top + h / 2}).window == runtime_child(hwnd);
  });
  ASSERT_TRUE(run.ready) << "the window and the runtime's child window inside its bands";
  ASSERT_TRUE(run.code) << run.code.error();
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
  EXPECT_EQ(codes, expected);
  EXPECT_TRUE(centre_is_the_childs);
}

TEST_F(Win32ShellWithRuntime, MaximisedTheWebviewFillsTheWorkAreaAndRestoringGivesThePlaceBack) {
  RECT before{}, work{}, maximised_client{}, maximised_webview{}, restored{};
  auto run = this->run([&](HWND hwnd) {
    before = window_rect(hwnd);
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    wait_until([&] { return IsZoomed(hwnd) != FALSE; });
    work = work_area_of(hwnd);
    wait_until([&] { return same(screen_client_rect(hwnd), work); });
    maximised_client = screen_client_rect(hwnd);
    wait_until([&] {
      GetWindowRect(runtime_child(hwnd), &maximised_webview);
      return same(maximised_webview, work);
    });
    PostMessageW(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
    wait_until([&] { return !IsZoomed(hwnd) && same(window_rect(hwnd), before); });
    restored = window_rect(hwnd);
  });
  ASSERT_TRUE(run.ready) << "the window and the runtime's child window inside its bands";
  EXPECT_EQ(text(maximised_client), text(work));
  EXPECT_EQ(text(maximised_webview), text(work));
  EXPECT_EQ(text(restored), text(before));
}

TEST_F(Win32ShellWithRuntime, TheShadowIsAskedForWithOnePixelMargins) {
  auto run = this->run([](HWND) {}, win32::SystemCalls{&record_extend_frame, &ExitProcess});
  ASSERT_TRUE(run.ready) << "the window and the runtime's child window inside its bands";
  std::lock_guard lock(extend_mutex);
  ASSERT_FALSE(extend_calls.empty());
  EXPECT_EQ(extend_calls.front().first, run.hwnd);
  const MARGINS m = extend_calls.front().second;
  EXPECT_EQ((std::vector<int>{m.cxLeftWidth, m.cxRightWidth, m.cyTopHeight, m.cyBottomHeight}),
            (std::vector<int>{1, 1, 1, 1}));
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
