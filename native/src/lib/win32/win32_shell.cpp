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

#include "lib/win32/pure/webview2_page.hpp"
#include "lib/win32/pure/window_frame.hpp"
#include "lib/win32/window_thread.hpp"
#include "platform/pure/text.hpp"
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
  HBITMAP mask = CreateBitmap(int(image.width), int(image.height), 1, 1, nullptr);
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = CreateIconIndirect(&info);
  DeleteObject(color);
  DeleteObject(mask);
  return icon;
}

}  // namespace

class Win32ShellWindow;

struct Win32Shell::State {
  Win32Shell* owner = nullptr;
  const GeneratedContext* context = nullptr;
  TaskRunner tasks;
  HWND hwnd = nullptr;
  DWORD loop_thread = 0;
  HICON window_icon = nullptr;
  HICON tray_icon = nullptr;
  // Set while the system shows the icon; whoever clears it removes the icon.
  std::atomic<bool> tray_added{false};
  NOTIFYICONDATAW tray_data{};  // what adds the icon again after Explorer restarts
  UINT taskbar_created = 0;
  TrayIconSpec tray_spec;
  FrameCalls frame;
  bool resizable = true;
  std::unique_ptr<WebViewHost> webview;  // none: a window without a page (tests)
  std::optional<std::string> webview_failure;
  std::mutex windows_mutex;
  std::shared_ptr<Win32ShellWindow> main_window;
  std::atomic<bool> loop_running{false};
  std::atomic<int> exit_code{0};
};

namespace {

// Runs `fn` on the window's thread: at once when called there, else posted.
void run_on_window_thread(Win32Shell::State& state, std::function<void()> fn) {
  if (GetCurrentThreadId() == state.loop_thread || !state.hwnd) return fn();
  post_to_window(state.hwnd, std::move(fn));
}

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
    return op([](HWND w) { ShowWindow(w, SW_SHOW); });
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
  if (state.frame.extend_frame) (void)state.frame.extend_frame(state.hwnd, &SHADOW_MARGINS);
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

// The tray icon as the system last saw it added; false when it is not shown.
bool add_tray_icon_to_system(Win32Shell::State& state) {
  if (!Shell_NotifyIconW(NIM_ADD, &state.tray_data)) return false;
  NOTIFYICONDATAW version = state.tray_data;
  version.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &version);
  return true;
}

// Before the process ends: a deleted icon does not linger in the notification area.
void remove_tray_icon(Win32Shell::State& state) {
  if (state.tray_added.exchange(false)) Shell_NotifyIconW(NIM_DELETE, &state.tray_data);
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
    // Explorer started again without the icons it showed: show ours again.
    if (state->tray_added) add_tray_icon_to_system(*state);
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
      const auto& config = state->context->config.windows.front();
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const unsigned dpi = window_dpi(hwnd);
      if (config.min_width) info->ptMinTrackSize.x = scale_to_dpi(int(*config.min_width), dpi);
      if (config.min_height) info->ptMinTrackSize.y = scale_to_dpi(int(*config.min_height), dpi);
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's rectangle keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      layout(*state);  // the bands change with the DPI even when the size does not
      return 0;
    }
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
    case WM_SIZE:
      layout(*state);
      break;
    case WM_MOVE:
      if (state->webview) state->webview->moved();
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

FrameCalls system_frame_calls() {
  using Extend = HRESULT(WINAPI*)(HWND, const MARGINS*);
  return FrameCalls{system_function<Extend>(L"dwmapi.dll", "DwmExtendFrameIntoClientArea")};
}

Win32Shell::Win32Shell() : Win32Shell(make_webview2_host()) {}

Win32Shell::Win32Shell(std::unique_ptr<WebViewHost> webview, FrameCalls frame)
    : state_(std::make_shared<State>()) {
  enable_per_monitor_dpi_awareness();
  state_->owner = this;
  state_->webview = std::move(webview);
  state_->frame = frame;
}

Win32Shell::~Win32Shell() {
  if (state_->webview) state_->webview->close();
  remove_tray_icon(*state_);
  if (state_->hwnd) DestroyWindow(state_->hwnd);
  if (state_->tray_icon) DestroyIcon(state_->tray_icon);
  if (state_->window_icon) DestroyIcon(state_->window_icon);
  state_->owner = nullptr;
}

std::shared_ptr<ShellWindow> Win32Shell::window(std::string_view label) {
  if (label != MAIN_WINDOW_LABEL) return nullptr;
  std::lock_guard lock(state_->windows_mutex);
  return state_->main_window;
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
  if (spec.image.rgba.empty() ||
      spec.image.rgba.size() != std::size_t(spec.image.width) * spec.image.height * 4)
    return std::unexpected(std::string(TRAY_IMAGE_INVALID_TEXT));
  state.tray_icon = icon_from(spec.image);
  if (!state.tray_icon) return std::unexpected(last_error_text("CreateIconIndirect"));
  state.tray_spec = std::move(spec);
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
  if (!add_tray_icon_to_system(state)) return std::unexpected(last_error_text("Shell_NotifyIconW"));
  state.tray_added = true;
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
  return result;
}

std::expected<int, std::string> Win32Shell::run_loop(const GeneratedContext& context) {
  auto& state = *state_;
  state.context = &context;
  state.loop_thread = GetCurrentThreadId();
  if (context.config.windows.empty())
    return std::unexpected(setup_failed_text(NO_WINDOW_CONFIGURED_TEXT));
  const WindowConfig& config = context.config.windows.front();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  state.window_icon = icon_from(context.default_window_icon);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  // A size change repaints the whole backdrop: its gradient spans the window.
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = state.window_icon;
  window_class.hIconSm = state.window_icon;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.lpszClassName = WINDOW_CLASS;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(last_error_text("RegisterClassExW"));

  // A frame and caption that WM_NCCALCSIZE takes away again: with them the
  // system still snaps, maximises, animates and shadows the window.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_CAPTION;
  state.resizable = config.resizable;
  if (config.resizable) style |= WS_THICKFRAME;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable) style |= WS_MAXIMIZEBOX;
  DWORD ex_style = config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  // Logical sizes at the DPI of the monitor the window starts on (the primary
  // one, where it is centred); WM_DPICHANGED follows it to other monitors.
  HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  const Size size = scale_to_dpi(Size{int(config.width), int(config.height)}, monitor_dpi(primary));
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (config.center) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT work{};
    if (GetMonitorInfoW(primary, &monitor))
      work = monitor.rcWork;
    else
      SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const Rect at = centred_in(from_rect(work), size);
    x = at.left;
    y = at.top;
  }
  auto title = widen(config.title);
  state.hwnd = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, x, y, size.width,
                               size.height, nullptr, nullptr, instance, &state);
  if (!state.hwnd) return std::unexpected(setup_failed_text(last_error_text("CreateWindowExW")));
  // The frame's change (WM_NCCALCSIZE) applies only from the next size change.
  SetWindowPos(state.hwnd, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  extend_frame(state);
  state.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // Let Explorer's message through even when the program runs elevated.
  using AllowMessage = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
  if (auto allow = system_function<AllowMessage>(L"user32.dll", "ChangeWindowMessageFilterEx");
      allow && state.taskbar_created)
    allow(state.hwnd, state.taskbar_created, 1 /* MSGFLT_ALLOW */, nullptr);
  {
    std::lock_guard lock(state.windows_mutex);
    state.main_window = std::make_shared<Win32ShellWindow>(state);
  }
  if (state.webview) {
    // A failure once the loop runs ends it, and run() reports it as this one would be.
    auto fail = [&state](std::string text) {
      if (state.webview_failure) return;
      state.webview_failure = std::move(text);
      PostQuitMessage(0);
    };
    if (auto attached = state.webview->attach(state.hwnd, context, *this, fail); !attached)
      return std::unexpected(setup_failed_text(attached.error()));
    layout(state);  // the host starts from the whole client area: leave it the bands
  }
  if (config.visible) {
    ShowWindow(state.hwnd, SW_SHOWNORMAL);
    if (config.focus) SetForegroundWindow(state.hwnd);
  }

  state.loop_running = true;
  if (auto setup = run_setup(); !setup) {
    state.loop_running = false;
    return std::unexpected(setup_failed_text(setup.error()));
  }
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) {
      state.loop_running = false;
      return std::unexpected(last_error_text("GetMessageW"));
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  state.loop_running = false;
  if (state.webview_failure) return std::unexpected(setup_failed_text(*state.webview_failure));
  return state.exit_code.load();
}

}  // namespace qn::win32
