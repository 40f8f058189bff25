#include "lib/win32/win32_shell.hpp"

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "lib/win32/pure/webview2_page.hpp"
#include "lib/win32/window_thread.hpp"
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

std::string last_error_text(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(GetLastError()) + ")";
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

std::optional<TrayIconEvent> tray_event_from_message(UINT mouse_message) {
  TrayIconEvent event;
  switch (mouse_message) {
    case WM_LBUTTONDOWN:
      return TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::left, ButtonState::pressed};
    case WM_LBUTTONUP:
      return TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::left, ButtonState::released};
    case WM_RBUTTONDOWN:
      return TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::right, ButtonState::pressed};
    case WM_RBUTTONUP:
      return TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::right, ButtonState::released};
    case WM_MBUTTONDOWN:
      return TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::middle, ButtonState::pressed};
    case WM_MBUTTONUP:
      return TrayIconEvent{TrayIconEvent::Kind::click, MouseButton::middle, ButtonState::released};
    case WM_LBUTTONDBLCLK:
      return TrayIconEvent{TrayIconEvent::Kind::double_click, MouseButton::left,
                           ButtonState::pressed};
    case WM_RBUTTONDBLCLK:
      return TrayIconEvent{TrayIconEvent::Kind::double_click, MouseButton::right,
                           ButtonState::pressed};
    case WM_MBUTTONDBLCLK:
      return TrayIconEvent{TrayIconEvent::Kind::double_click, MouseButton::middle,
                           ButtonState::pressed};
    case WM_MOUSEMOVE:
      return TrayIconEvent{TrayIconEvent::Kind::move, MouseButton::left, ButtonState::released};
    default:
      return std::nullopt;
  }
}

class Win32ShellWindow;

struct Win32Shell::State {
  Win32Shell* owner = nullptr;
  const GeneratedContext* context = nullptr;
  TaskRunner tasks;
  HWND hwnd = nullptr;
  DWORD loop_thread = 0;
  HICON window_icon = nullptr;
  HICON tray_icon = nullptr;
  bool tray_added = false;
  TrayIconSpec tray_spec;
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
    if (!state_.webview) return std::unexpected(std::string("the window has no webview"));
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

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<Win32Shell::State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  if (!state) return DefWindowProcW(hwnd, message, wparam, lparam);
  switch (message) {
    case WM_NCCALCSIZE:
      // No native frame or title bar: the page draws its own. The resize border stays.
      if (wparam) return 0;
      break;
    case WM_GETMINMAXINFO: {
      const auto& config = state->context->config.windows.front();
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      if (config.min_width) info->ptMinTrackSize.x = *config.min_width;
      if (config.min_height) info->ptMinTrackSize.y = *config.min_height;
      return 0;
    }
    case WM_CLOSE: {
      WindowEvent event{WindowEvent::Kind::close_requested};
      if (auto window = state->owner->window(MAIN_WINDOW_LABEL))
        state->owner->raise_window_event(*window, event);
      // The window is never destroyed while the process runs.
      if (!event.prevent_close) ShowWindow(hwnd, SW_HIDE);
      return 0;
    }
    case WM_SIZE:
      if (state->webview) {
        RECT bounds;
        GetClientRect(hwnd, &bounds);
        state->webview->resize(bounds);
      }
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

Win32Shell::Win32Shell() : Win32Shell(make_webview2_host()) {}

Win32Shell::Win32Shell(std::unique_ptr<WebViewHost> webview) : state_(std::make_shared<State>()) {
  state_->owner = this;
  state_->webview = std::move(webview);
}

Win32Shell::~Win32Shell() {
  if (state_->webview) state_->webview->close();
  if (state_->tray_added) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = state_->hwnd;
    data.uID = TRAY_ID;
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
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
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = state.hwnd;
  data.uID = TRAY_ID;
  data.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = WM_QN_TRAY;
  data.hIcon = state.tray_icon;
  auto tip = widen(state.tray_spec.tooltip);
  wcsncpy(data.szTip, tip.c_str(), sizeof data.szTip / sizeof data.szTip[0] - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &data))
    return std::unexpected(last_error_text("Shell_NotifyIconW"));
  state.tray_added = true;
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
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
  if (FAILED(apartment.hr)) {
    char code[16];
    wsprintfA(code, "0x%08lX", static_cast<unsigned long>(apartment.hr));
    return std::unexpected(
        std::string("the window thread cannot enter a single-threaded COM apartment (HRESULT ") +
        code + ")");
  }
  auto result = run_loop(context);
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
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hIcon = state.window_icon;
  window_class.hIconSm = state.window_icon;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = WINDOW_CLASS;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return std::unexpected(last_error_text("RegisterClassExW"));

  // Frameless but resizable, minimisable and maximisable, with a taskbar button.
  DWORD style = WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU;
  if (config.resizable) style |= WS_THICKFRAME;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable) style |= WS_MAXIMIZEBOX;
  DWORD ex_style = config.skip_taskbar ? WS_EX_TOOLWINDOW : WS_EX_APPWINDOW;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (config.center) {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    x = work.left + (work.right - work.left - config.width) / 2;
    y = work.top + (work.bottom - work.top - config.height) / 2;
  }
  auto title = widen(config.title);
  state.hwnd = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, x, y, config.width,
                               config.height, nullptr, nullptr, instance, &state);
  if (!state.hwnd) return std::unexpected(setup_failed_text(last_error_text("CreateWindowExW")));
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
