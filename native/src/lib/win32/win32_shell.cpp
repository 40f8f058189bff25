#include "lib/win32/win32_shell.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/desktop/shell_rules.hpp"
#include "lib/win32/pure/webview2_page.hpp"
#include "lib/win32/pure/window_frame.hpp"
#include "lib/win32/window_thread.hpp"
#include "platform/pure/text.hpp"
#include "records/app_identity.hpp"
#include "records/messages.hpp"

namespace qn::win32 {

namespace {

constexpr UINT TRAY_ID = 1;
constexpr const wchar_t* WINDOW_CLASS = L"QuenliVPNMainWindow";

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
  return out;
}

std::string last_error_text(const char* call) {
  return system_call_failed_text(call, GetLastError());
}

// A 32-bit icon from RGBA rows (top first); Windows wants BGRA, bottom-up unless
// the height is negative.
HICON icon_from(const RgbaIcon& image) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = LONG(image.width);
  header.bV5Height = -LONG(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i + 0] = image.rgba[i + 2];
    out[i + 1] = image.rgba[i + 1];
    out[i + 2] = image.rgba[i + 0];
    out[i + 3] = image.rgba[i + 3];
  }
  // The AND mask all clear: the alpha channel alone says what shows. Its rows
  // are padded to 16 bits.
  const std::vector<std::uint8_t> clear(std::size_t((image.width + 15) / 16 * 2) * image.height);
  HBITMAP mask = CreateBitmap(int(image.width), int(image.height), 1, 1, clear.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

// The executable's icon at `size` pixels square (the system picks the group's
// nearest image and scales it); none when the executable carries no icon.
HICON app_icon(int size) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APP_ICON_ID),
                                       IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

// Standard error is shown nowhere: a runtime that is missing, too old or does not
// start is also told in a box of its own (no owner: the window may never have
// been shown), and the process ends once the user has read it.
void show_runtime_failure(HWND window, std::string_view text) {
  if (window) ShowWindow(window, SW_HIDE);
  MessageBoxW(nullptr, widen(text).c_str(), widen(PRODUCT_NAME).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

class Win32ShellWindow;

struct Win32Shell::State {
  Win32Shell* owner = nullptr;
  const GeneratedContext* context = nullptr;
  TaskRunner tasks;
  HWND hwnd = nullptr;
  DWORD loop_thread = 0;
  HICON window_icon = nullptr;  // the context's image, where the executable has no icon
  HICON small_icon = nullptr, big_icon = nullptr;  // the executable's, at the window's DPI
  HICON tray_icon = nullptr;
  // Set from just before the icon is added until it is removed; whoever clears it removes the
  // icon. Before the add, since the add waits for the tray and that wait runs the messages sent
  // to the window: a session's end handled there removes the icon too.
  std::atomic<bool> tray_added{false};
  NOTIFYICONDATAW tray_data{};  // what adds the icon again after Explorer restarts
  UINT taskbar_created = 0;
  TrayIconSpec tray_spec;
  SystemCalls calls;
  bool resizable = true;
  // The rectangle our own SetWindowPos is giving the window: its monitor sets
  // the minimum tracking size that the system applies to it.
  std::optional<RECT> placing;
  HMONITOR monitor = nullptr;  // the one the window was last fitted to
  bool in_size_move = false;
  std::unique_ptr<WebViewHost> webview;  // none: a window without a page (tests)
  std::optional<std::string> webview_failure;
  MainWindow main_window;
  std::atomic<bool> loop_running{false};
  std::atomic<int> exit_code{0};
};

namespace {

// Runs `fn` on the window's thread: at once when called there, else posted.
void run_on_window_thread(Win32Shell::State& state, std::function<void()> fn) {
  if (GetCurrentThreadId() == state.loop_thread || !state.hwnd) return fn();
  post_to_window(state.hwnd, std::move(fn));
}

void bring_onto_screen(Win32Shell::State& state, HWND hwnd);

}  // namespace

class Win32ShellWindow final : public ShellWindow {
 public:
  explicit Win32ShellWindow(Win32Shell::State& state) : state_(state) {}

  ShellResult unminimize() override {
    return op([](HWND w) {
      if (IsIconic(w)) ShowWindow(w, SW_RESTORE);
    });
  }
  ShellResult show() override {
    return op([&state = state_](HWND w) {
      bring_onto_screen(state, w);
      ShowWindow(w, SW_SHOW);
    });
  }
  ShellResult hide() override {
    return op([](HWND w) { ShowWindow(w, SW_HIDE); });
  }
  ShellResult minimize() override {
    return op([](HWND w) { ShowWindow(w, SW_MINIMIZE); });
  }
  ShellResult set_focus() override {
    return op([](HWND w) {
      SetForegroundWindow(w);
      SetFocus(w);
    });
  }
  ShellResult emit(std::string_view name, std::string_view payload_json) override {
    if (!state_.webview) return std::unexpected(std::string(WINDOW_NO_WEBVIEW_TEXT));
    // Always through the message loop: the host is touched on the window's thread only.
    if (!post_to_window(state_.hwnd,
                        [&state = state_, message = event_message(name, payload_json)] {
                          if (state.webview) state.webview->post_json(message);
                        }))
      return std::unexpected(std::string(WINDOW_GONE_TEXT));
    return {};
  }

 private:
  template <class F>
  ShellResult op(F f) {
    HWND hwnd = state_.hwnd;
    if (!hwnd) return std::unexpected(std::string(WINDOW_GONE_TEXT));
    run_on_window_thread(state_, [hwnd, f] { f(hwnd); });
    return {};
  }
  Win32Shell::State& state_;
};

namespace {

// ---- DPI and the frame: functions newer than the oldest Windows served are
// looked up at run time, each with the older system's fallback.

template <class F>
F system_function(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);  // kept loaded: the process uses it to the end
  return handle ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)))
                : nullptr;
}

// Per-monitor v2 (Windows 10 1703), else per-monitor (8.1), else system aware:
// the page is drawn at the monitor's own scale instead of being stretched. A
// refusal means that the process's awareness is set already (a second shell).
void set_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  const auto per_monitor_v2 =
      reinterpret_cast<HANDLE>(-4);  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  if (auto set = system_function<SetContext>(L"user32.dll", "SetProcessDpiAwarenessContext")) {
    set(per_monitor_v2);
  } else if (auto set = system_function<SetAwareness>(L"shcore.dll", "SetProcessDpiAwareness")) {
    set(2);  // PROCESS_PER_MONITOR_DPI_AWARE
  } else if (auto set = system_function<SetAware>(L"user32.dll", "SetProcessDPIAware")) {
    set();
  }
}

void enable_per_monitor_dpi_awareness() {
  static std::once_flag once;
  std::call_once(once, set_dpi_awareness);
}

unsigned system_dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? unsigned(dpi) : BASE_DPI;
}

unsigned monitor_dpi(HMONITOR monitor) {
  using GetForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  static const auto get = system_function<GetForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (get && monitor && SUCCEEDED(get(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y)) && x > 0)
    return x;
  return system_dpi();
}

unsigned window_dpi(HWND hwnd) {
  using GetForWindow = UINT(WINAPI*)(HWND);
  static const auto get = system_function<GetForWindow>(L"user32.dll", "GetDpiForWindow");
  if (UINT dpi = get ? get(hwnd) : 0; dpi > 0) return dpi;
  return monitor_dpi(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST));
}

int metric_for_dpi(int index, unsigned dpi) {
  using ForDpi = int(WINAPI*)(int, UINT);
  static const auto get = system_function<ForDpi>(L"user32.dll", "GetSystemMetricsForDpi");
  if (get) return get(index, dpi);
  return MulDiv(GetSystemMetrics(index), int(dpi), int(system_dpi()));
}

Bands window_bands(const Win32Shell::State& state, HWND hwnd) {
  if (!state.resizable) return Bands{};
  const unsigned dpi = window_dpi(hwnd);
  return bands_for(metric_for_dpi(SM_CXSIZEFRAME, dpi), metric_for_dpi(SM_CXPADDEDBORDER, dpi));
}

Rect from_rect(const RECT& r) {
  return Rect{r.left, r.top, r.right, r.bottom};
}
RECT to_rect(const Rect& r) {
  return RECT{r.left, r.top, r.right, r.bottom};
}

// The edges of `monitor` where a taskbar hides itself.
AutoHideEdges autohide_taskbars(const RECT& monitor) {
  AutoHideEdges edges;
  APPBARDATA state{};
  state.cbSize = sizeof state;
  if (!(SHAppBarMessage(ABM_GETSTATE, &state) & ABS_AUTOHIDE)) return edges;
  auto on = [&monitor](UINT edge) {
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    bar.uEdge = edge;
    bar.rc = monitor;
    return SHAppBarMessage(ABM_GETAUTOHIDEBAREX, &bar) != 0;
  };
  edges.left = on(ABE_LEFT);
  edges.top = on(ABE_TOP);
  edges.right = on(ABE_RIGHT);
  edges.bottom = on(ABE_BOTTOM);
  return edges;
}

// ---- The window on the monitors: sized to the work area of the one it is on,
// and brought back onto one when shown.

Rect work_area(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor && GetMonitorInfoW(monitor, &info)) return from_rect(info.rcWork);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return from_rect(work);
}

std::vector<Rect> work_areas() {
  std::vector<Rect> areas;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR monitor, HDC, RECT*, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<Rect>*>(data)->push_back(work_area(monitor));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

// The monitor whose work area sizes the window: the one it is being placed
// on while our own SetWindowPos runs, else the one it is on.
HMONITOR sizing_monitor(const Win32Shell::State& state, HWND hwnd) {
  if (state.placing) return MonitorFromRect(&*state.placing, MONITOR_DEFAULTTONEAREST);
  return MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
}

void place(Win32Shell::State& state, HWND hwnd, const Rect& at) {
  state.placing = to_rect(at);
  SetWindowPos(hwnd, nullptr, at.left, at.top, at.width(), at.height(),
               SWP_NOZORDER | SWP_NOACTIVATE);
  state.placing.reset();
}

// The window's small and big icons from the executable at its DPI, else the
// context's image.
void set_window_icons(Win32Shell::State& state, HWND hwnd) {
  const unsigned dpi = window_dpi(hwnd);
  HICON small_icon = app_icon(metric_for_dpi(SM_CXSMICON, dpi));
  HICON big_icon = app_icon(metric_for_dpi(SM_CXICON, dpi));
  SendMessageW(hwnd, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(small_icon ? small_icon : state.window_icon));
  SendMessageW(hwnd, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(big_icon ? big_icon : state.window_icon));
  for (HICON old : {state.small_icon, state.big_icon})
    if (old) DestroyIcon(old);
  state.small_icon = small_icon;
  state.big_icon = big_icon;
}

// On another monitor (dragged there, or moved by the keyboard or the system),
// the window is fitted to that monitor's work area once it rests there.
void follow_monitor(Win32Shell::State& state, HWND hwnd) {
  if (state.in_size_move || state.placing || IsIconic(hwnd) || IsZoomed(hwnd)) return;
  HMONITOR now = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
  if (now == state.monitor) return;
  state.monitor = now;
  RECT window{};
  GetWindowRect(hwnd, &window);
  const Rect fitted = shrunk_into(from_rect(window), work_area(now));
  if (fitted != from_rect(window)) place(state, hwnd, fitted);
}

// A window less than half on the monitors (hidden while a monitor went away or
// the resolution changed) is centred on the nearest one before it is shown.
// Maximised, it fills that one's work area, and its restored place is there.
void bring_onto_screen(Win32Shell::State& state, HWND hwnd) {
  if (IsIconic(hwnd)) return;  // unminimising restores it first, then shows it here
  RECT window{};
  GetWindowRect(hwnd, &window);
  const auto areas = work_areas();
  HMONITOR nearest = MonitorFromRect(&window, MONITOR_DEFAULTTONEAREST);
  const Rect work = work_area(nearest);
  if (IsZoomed(hwnd)) {
    if (!brought_on_screen(from_rect(window), areas, work)) return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!GetWindowPlacement(hwnd, &placement)) return;
    // The restored place is in workspace coordinates: from the primary work area's corner.
    const Rect primary = work_area(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    const Rect normal = from_rect(placement.rcNormalPosition);
    const Rect at = centred_in(work, fitted(Size{normal.width(), normal.height()}, work));
    placement.rcNormalPosition = RECT{at.left - primary.left, at.top - primary.top,
                                      at.right - primary.left, at.bottom - primary.top};
    placement.showCmd = SW_SHOWMAXIMIZED;
    SetWindowPlacement(hwnd, &placement);
    // Already maximised, the window stays where it was: onto the work area
    // itself (WM_NCCALCSIZE gives the client area all of it).
    place(state, hwnd, work);
    state.monitor = nearest;
    return;
  }
  const unsigned dpi = window_dpi(hwnd);
  if (auto at = brought_on_screen(from_rect(window), areas, work)) {
    place(state, hwnd, *at);
    // On a monitor of another DPI the system scaled it on the way: centre it again.
    if (window_dpi(hwnd) != dpi) {
      GetWindowRect(hwnd, &window);
      const Rect scaled = from_rect(window);
      place(state, hwnd, centred_in(work, fitted(Size{scaled.width(), scaled.height()}, work)));
    }
  }
  state.monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
}

// The webview takes the client area inside the bands; the bands stay the window's.
void layout(Win32Shell::State& state) {
  if (!state.webview || !state.hwnd) return;
  RECT client{};
  GetClientRect(state.hwnd, &client);
  const Rect bounds = webview_bounds(Size{client.right, client.bottom},
                                     window_bands(state, state.hwnd), IsZoomed(state.hwnd));
  state.webview->resize(to_rect(bounds));
}

void extend_frame(const Win32Shell::State& state) {
  if (state.calls.extend_frame) (void)state.calls.extend_frame(state.hwnd, &SHADOW_MARGINS);
}

// The bands in the page's backdrop, so that they read as the page's margin.
void paint_backdrop(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const auto corners = backdrop_corners(Size{client.right, client.bottom});
  const POINT at[4] = {
      {0, 0}, {client.right, 0}, {client.right, client.bottom}, {0, client.bottom}};
  TRIVERTEX vertices[4];
  for (int i = 0; i < 4; ++i)
    vertices[i] = TRIVERTEX{at[i].x,
                            at[i].y,
                            COLOR16(corners[std::size_t(i)].r << 8),
                            COLOR16(corners[std::size_t(i)].g << 8),
                            COLOR16(corners[std::size_t(i)].b << 8),
                            0xFF00};
  GRADIENT_TRIANGLE triangles[2] = {{0, 1, 2}, {0, 2, 3}};
  GradientFill(dc, vertices, 4, triangles, 2, GRADIENT_FILL_TRIANGLE);
}

// The tray's image: the executable's icon at the small-icon size of the
// primary monitor's DPI, where the taskbar shows it, else the image the icon was added with.
HICON tray_image(const Win32Shell::State& state) {
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (HICON icon = app_icon(metric_for_dpi(SM_CXSMICON, monitor_dpi(primary)))) return icon;
  return icon_from(state.tray_spec.image);
}

// Adds the icon and sets the version its callback is read by (each add starts
// at version 0); false when it is not shown.
bool add_tray_icon_to_system(Win32Shell::State& state) {
  if (!state.calls.notify_icon(NIM_ADD, &state.tray_data)) return false;
  NOTIFYICONDATAW version = state.tray_data;
  version.uVersion = NOTIFYICON_VERSION_4;
  state.calls.notify_icon(NIM_SETVERSION, &version);
  return true;
}

// Before the process ends: a deleted icon does not linger in the notification area.
void remove_tray_icon(Win32Shell::State& state) {
  if (state.tray_added.exchange(false)) state.calls.notify_icon(NIM_DELETE, &state.tray_data);
}

// "TaskbarCreated": Explorer started again without the icons it showed, or the
// taskbar's DPI changed while ours is still there (an add would then fail).
// Deleted, at the new size, and added again.
void add_tray_icon_again(Win32Shell::State& state) {
  if (!state.tray_added) return;
  state.calls.notify_icon(NIM_DELETE, &state.tray_data);
  if (HICON image = tray_image(state)) {
    if (state.tray_icon) DestroyIcon(state.tray_icon);
    state.tray_icon = image;
    state.tray_data.hIcon = image;
  }
  add_tray_icon_to_system(state);
}

// The session ends (logoff, shutdown, or an installer's Restart Manager
// closing the app): as the quit command does, the icon goes and the process
// ends with 0, here, since the system may end it once the message is answered.
void end_with_session(Win32Shell::State& state) {
  state.exit_code = 0;
  remove_tray_icon(state);
  if (state.webview) state.webview->close();
  std::fflush(nullptr);
  if (state.calls.exit_process) state.calls.exit_process(0);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<Win32Shell::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (!state) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (state->taskbar_created && message == state->taskbar_created) {
    add_tray_icon_again(*state);
    return 0;
  }
  switch (message) {
    case WM_NCCALCSIZE: {
      // No native frame or title bar: the client area is the whole window (the
      // page draws its own title bar). Maximised, the system makes the window
      // a frame's width larger than the monitor's work area on every side; the
      // client area is then the work area itself, and the rest is off-screen.
      auto* proposed = reinterpret_cast<RECT*>(lparam);  // rgrc[0] when wparam is TRUE
      if (IsZoomed(hwnd)) {
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (GetMonitorInfoW(MonitorFromRect(proposed, MONITOR_DEFAULTTONEAREST), &monitor))
          *proposed = to_rect(maximised_client(from_rect(*proposed), from_rect(monitor.rcWork),
                                               from_rect(monitor.rcMonitor),
                                               autohide_taskbars(monitor.rcMonitor)));
      }
      return 0;
    }
    case WM_NCHITTEST: {
      RECT window{};
      GetWindowRect(hwnd, &window);
      const auto zone =
          hit_zone(Size{window.right - window.left, window.bottom - window.top},
                   GET_X_LPARAM(lparam) - window.left, GET_Y_LPARAM(lparam) - window.top,
                   window_bands(*state, hwnd), IsZoomed(hwnd));
      return LRESULT(zone);
    }
    case WM_GETMINMAXINFO: {
      // The system does not clamp the minimum to the screen: fitted to the work
      // area, so that a small screen can still show the whole window.
      const auto& config = state->context->config.windows.front();
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      HMONITOR monitor = sizing_monitor(*state, hwnd);
      const Size minimum = minimum_size(
          Size{config.min_width.value_or(0), config.min_height.value_or(0)},
          state->placing ? monitor_dpi(monitor) : window_dpi(hwnd), work_area(monitor));
      if (config.min_width) info->ptMinTrackSize.x = minimum.width;
      if (config.min_height) info->ptMinTrackSize.y = minimum.height;
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's rectangle keeps the window's logical size on the new
      // monitor; no larger than its work area.
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      const Rect at = shrunk_into(from_rect(*suggested),
                                  work_area(MonitorFromRect(suggested, MONITOR_DEFAULTTONEAREST)));
      place(*state, hwnd, at);
      state->monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST);
      set_window_icons(*state, hwnd);
      layout(*state);  // the bands change with the DPI even when the size does not
      return 0;
    }
    case WM_ENTERSIZEMOVE:
      state->in_size_move = true;
      break;
    case WM_EXITSIZEMOVE:
      state->in_size_move = false;
      follow_monitor(*state, hwnd);
      break;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) end_with_session(*state);
      return 0;
    case WM_DWMCOMPOSITIONCHANGED:
      extend_frame(*state);
      break;
    case WM_ERASEBKGND:
      paint_backdrop(hwnd, reinterpret_cast<HDC>(wparam));
      return 1;
    case WM_CLOSE: {
      WindowEvent event{WindowEvent::Kind::close_requested};
      if (auto window = state->owner->window(MAIN_WINDOW_LABEL))
        state->owner->raise_window_event(*window, event);
      // The window is never destroyed while the process runs.
      if (!event.prevent_close) ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
    // Hidden (to the tray) or minimised, the page stops drawing; shown or restored, it draws again.
    case WM_SHOWWINDOW:
      if (state->webview) state->webview->set_visible(wparam && !IsIconic(hwnd));
      break;
    case WM_SIZE:
      if (state->webview && wparam != SIZE_MAXHIDE && wparam != SIZE_MAXSHOW)
        state->webview->set_visible(wparam != SIZE_MINIMIZED && IsWindowVisible(hwnd));
      layout(*state);
      break;
    case WM_MOVE:
      if (state->webview) state->webview->moved();
      follow_monitor(*state, hwnd);
      break;
    case WM_SETFOCUS:
      if (state->webview) state->webview->focused();
      break;
    case WM_QN_TRAY:
      if (auto event = tray_event_from_message(LOWORD(lparam)); event && state->tray_spec.on_event)
        state->tray_spec.on_event(*event);
      return 0;
    case WM_QN_RUN:
      run_posted(lparam);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

SystemCalls system_calls() {
  using Extend = HRESULT(WINAPI*)(HWND, const MARGINS*);
  return SystemCalls{system_function<Extend>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea"),
                     &ExitProcess};
}

Win32Shell::Win32Shell() : Win32Shell(make_webview2_host()) {}

Win32Shell::Win32Shell(std::unique_ptr<WebViewHost> webview, SystemCalls calls)
    : state_(std::make_shared<State>()) {
  enable_per_monitor_dpi_awareness();
  state_->owner = this;
  state_->webview = std::move(webview);
  state_->calls = calls;
}

Win32Shell::~Win32Shell() {
  if (state_->webview) state_->webview->close();
  remove_tray_icon(*state_);
  if (state_->hwnd) DestroyWindow(state_->hwnd);
  for (HICON icon : {state_->tray_icon, state_->small_icon, state_->big_icon, state_->window_icon})
    if (icon) DestroyIcon(icon);
  state_->owner = nullptr;
}

std::shared_ptr<ShellWindow> Win32Shell::window(std::string_view label) {
  return state_->main_window.find(label);
}

void Win32Shell::request_exit(int code) {
  state_->exit_code = code;
  if (!state_->loop_running || !state_->hwnd) {
    remove_tray_icon(*state_);
    std::fflush(nullptr);
    ExitProcess(UINT(code));
  }
  run_on_window_thread(*state_, [] { PostQuitMessage(0); });
}

TaskRunner& Win32Shell::tasks() {
  return state_->tasks;
}

const GeneratedContext& Win32Shell::context() const {
  return *state_->context;
}

HWND Win32Shell::main_hwnd() const {
  return state_->hwnd;
}

ShellResult Win32Shell::add_tray_icon(TrayIconSpec spec) {
  auto& state = *state_;
  if (state.tray_added) return std::unexpected(std::string(TRAY_EXISTS_TEXT));
  if (auto image = check_tray_image(spec.image); !image) return image;
  state.tray_spec = std::move(spec);
  state.tray_icon = tray_image(state);
  if (!state.tray_icon) return std::unexpected(last_error_text("CreateIconIndirect"));
  NOTIFYICONDATAW& data = state.tray_data;
  data = NOTIFYICONDATAW{};
  data.cbSize = sizeof data;
  data.hWnd = state.hwnd;
  data.uID = TRAY_ID;
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = WM_QN_TRAY;
  data.hIcon = state.tray_icon;
  auto tip = widen(state.tray_spec.tooltip);
  wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
  state.tray_added = true;
  if (!add_tray_icon_to_system(state)) {
    auto failed = last_error_text("Shell_NotifyIconW");
    state.tray_added = false;
    return std::unexpected(failed);
  }
  return {};
}

namespace {

// The window thread's single-threaded apartment, which the webview needs
// before anything of it is created.
struct Apartment {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ~Apartment() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

}  // namespace

std::expected<int, std::string> Win32Shell::run(const GeneratedContext& context) {
  Apartment apartment;
  if (FAILED(apartment.hr))
    return std::unexpected(apartment_failed_text(platform::hresult_text(apartment.hr)));
  auto result = run_loop(context);
  // However the loop ended (quit or a fatal failure), the process ends next.
  remove_tray_icon(*state_);
  // The webview goes before the apartment does.
  if (state_->webview) state_->webview->close();
  if (!result && state_->webview_failure)
    show_runtime_failure(state_->hwnd, run_failed_text(result.error()));
  return result;
}

namespace {

ShellResult register_window_class(HICON icon) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // A size change repaints the whole backdrop: its gradient spans the window.
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = icon;
  window_class.hIconSm = icon;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.lpszClassName = WINDOW_CLASS;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(last_error_text("RegisterClassExW"));
  return {};
}

// Where the window starts, in pixels of the monitor it starts on (the primary
// one, where it is centred); WM_DPICHANGED follows it to other monitors.
Rect start_position(const WindowConfig& config) {
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const Rect work = work_area(primary);
  const Rect at = start_rect(Size{config.width, config.height}, monitor_dpi(primary), work);
  if (config.center) return at;
  return Rect{CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT + at.width(),
              CW_USEDEFAULT + at.height()};
}

// Lets Explorer's "TaskbarCreated" through, even when the program runs elevated.
UINT allow_taskbar_created(HWND hwnd) {
  const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  using AllowMessage = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  if (auto allow = system_function<AllowMessage>(L"user32.dll", "ChangeWindowMessageFilterEx");
      allow && message)
    allow(hwnd, message, 1 /* MSGFLT_ALLOW */, nullptr);
  return message;
}

}  // namespace

std::expected<int, std::string> Win32Shell::run_loop(const GeneratedContext& context) {
  auto& state = *state_;
  state.context = &context;
  state.loop_thread = GetCurrentThreadId();
  if (context.config.windows.empty())
    return std::unexpected(setup_failed_text(NO_WINDOW_CONFIGURED_TEXT));
  const WindowConfig& config = context.config.windows.front();
  state.window_icon = icon_from(context.default_window_icon);
  if (auto registered = register_window_class(state.window_icon); !registered)
    return std::unexpected(registered.error());
  if (auto created = create_main_window(config); !created)
    return std::unexpected(setup_failed_text(created.error()));
  if (auto attached = attach_webview(context); !attached)
    return std::unexpected(setup_failed_text(attached.error()));
  if (config.visible) {
    ShowWindow(state.hwnd, SW_SHOWNORMAL);
    if (config.focus) SetForegroundWindow(state.hwnd);
  }
  state.loop_running = true;
  if (auto setup = run_setup(); !setup) {
    state.loop_running = false;
    return std::unexpected(setup_failed_text(setup.error()));
  }
  auto code = message_loop();
  state.loop_running = false;
  return code;
}

ShellResult Win32Shell::create_main_window(const WindowConfig& config) {
  auto& state = *state_;
  // A frame and caption that WM_NCCALCSIZE takes away again: with them the
  // system still snaps, maximises, animates and shadows the window.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_CAPTION;
  state.resizable = config.resizable;
  if (config.resizable) style |= WS_THICKFRAME;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable) style |= WS_MAXIMIZEBOX;
  DWORD ex_style = config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  const Rect at = start_position(config);
  auto title = widen(config.title);
  state.hwnd =
      CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, at.left, at.top, at.width(),
                      at.height(), nullptr, nullptr, GetModuleHandleW(nullptr), &state);
  if (!state.hwnd) return std::unexpected(last_error_text("CreateWindowExW"));
  // The frame's change (WM_NCCALCSIZE) applies only from the next size change.
  SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  extend_frame(state);
  set_window_icons(state, state.hwnd);
  state.monitor = MonitorFromWindow(state.hwnd, MONITOR_DEFAULTTONEAREST);
  state.taskbar_created = allow_taskbar_created(state.hwnd);
  state.main_window.set(std::make_shared<Win32ShellWindow>(state));
  return {};
}

ShellResult Win32Shell::attach_webview(const GeneratedContext& context) {
  auto& state = *state_;
  if (!state.webview) return {};
  // A failure once the loop runs ends it, and run() reports it as this one would be.
  auto fail = [&state](std::string text) {
    if (state.webview_failure) return;
    state.webview_failure = std::move(text);
    PostQuitMessage(0);
  };
  if (auto attached = state.webview->attach(state.hwnd, context, *this, fail); !attached) {
    state.webview_failure = attached.error();
    return attached;
  }
  layout(state);  // the host starts from the whole client area: leave it the bands
  return {};
}

std::expected<int, std::string> Win32Shell::message_loop() {
  auto& state = *state_;
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) return std::unexpected(last_error_text("GetMessageW"));
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (state.webview_failure) return std::unexpected(setup_failed_text(*state.webview_failure));
  return state.exit_code.load();
}

}  // namespace qn::win32
