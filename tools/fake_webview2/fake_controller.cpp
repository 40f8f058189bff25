// The fake runtime's controller: the window it puts over its bounds, its
// completion (which makes the webview and its settings) and its slots.

#include <windows.h>

#include <utility>

#include "fake_runtime.hpp"
#include "fake_webview2_control.h"

namespace fake {
namespace {

// The events of ICoreWebView2Controller.
constexpr Event zoom_factor_changed{"ZoomFactorChanged", 9};
// The number is the event's add slot; add_handler, remove_handler, raise and release_handlers_of
// all key a handler list by the object's id together with this slot.
constexpr Event move_focus_requested{"MoveFocusRequested", 13};
constexpr Event got_focus{"GotFocus", 15};
constexpr Event lost_focus{"LostFocus", 17};
constexpr Event accelerator_key_pressed{"AcceleratorKeyPressed", 19};

// The window the real controller puts over its bounds: it takes the mouse
// there, so the parent's own hit test never sees those points.
LRESULT CALLBACK child_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Answering HTCLIENT makes the child own every point inside its rectangle, so the parent's
  // WM_NCHITTEST is never asked about them.
  if (message == WM_NCHITTEST) return HTCLIENT;
  // Button and move messages are swallowed here. The wheel goes on to DefWindowProcW, which passes
  // it up to the parent.
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && message != WM_MOUSEWHEEL) return 0;
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Callers treat a null result as "no child": place_child, ctl_put_parent and ctl_close each check
// for it before touching the window.
HWND make_child(HWND parent) {
  static const wchar_t* CLASS_NAME = L"FakeWebView2Child";
  // The static is initialised once per process. A failed registration is remembered, so every
  // later call returns null without trying to register again.
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = child_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    window_class.lpszClassName = CLASS_NAME;
    return RegisterClassW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  // The window starts at zero size and stays that way until put_Bounds or SetBoundsAndZoomFactor
  // calls place_child.
  return CreateWindowExW(0, CLASS_NAME, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                         parent, nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Turns the bounds into position and size. For example, {10,20,110,70} puts the child at (10,20)
// with size 100x50, at the top of the z-order, without activating it.
void place_child(Controller* controller) {
  if (!controller->child) return;
  const RECT& r = controller->bounds;
  SetWindowPos(controller->child, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
               SWP_NOACTIVATE);
  // The child is shown only while the controller is visible and not closed. SW_SHOWNA shows it
  // without taking activation from the host.
  ShowWindow(controller->child, controller->visible && !controller->closed ? SW_SHOWNA : SW_HIDE);
}

HRESULT STDMETHODCALLTYPE ctl_is_visible(Controller* self, BOOL* out) {
  enter(self, "get_IsVisible");
  if (!out) return E_POINTER;
  *out = self->visible;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_visible(Controller* self, BOOL value) {
  enter(self, "put_IsVisible", value ? "true" : "false");
  self->visible = value;
  place_child(self);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_bounds(Controller* self, RECT* out) {
  enter(self, "get_Bounds");
  if (!out) return E_POINTER;
  *out = self->bounds;
  return S_OK;
}

// Formats a rectangle for the call log as left,top,right,bottom. For example, {0,0,800,600} logs
// as "0,0,800,600".
std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

HRESULT STDMETHODCALLTYPE ctl_put_bounds(Controller* self, RECT bounds) {
  enter(self, "put_Bounds", rect_text(bounds));
  {
    // The rectangle is written under the shared state mutex. place_child runs after the lock is
    // dropped, so the messages that SetWindowPos and ShowWindow send are handled without it held.
    Lock lock(state().mutex);
    self->bounds = bounds;
  }
  place_child(self);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_zoom(Controller* self, double* out) {
  enter(self, "get_ZoomFactor");
  if (!out) return E_POINTER;
  *out = self->zoom;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_zoom(Controller* self, double value) {
  enter(self, "put_ZoomFactor", std::to_string(value));
  self->zoom = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_bounds_zoom(Controller* self, RECT bounds, double zoom) {
  // Only the rectangle goes into the log; the zoom factor does not.
  enter(self, "SetBoundsAndZoomFactor", rect_text(bounds));
  {
    Lock lock(state().mutex);
    self->bounds = bounds;
    self->zoom = zoom;
  }
  place_child(self);
  return S_OK;
}

// The call is only logged. Focus does not move and no focus event is raised.
HRESULT STDMETHODCALLTYPE ctl_move_focus(Controller* self, int reason) {
  enter(self, "MoveFocus", std::to_string(reason));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_parent(Controller* self, HWND* out) {
  enter(self, "get_ParentWindow");
  if (!out) return E_POINTER;
  *out = self->parent;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_parent(Controller* self, HWND parent) {
  enter(self, "put_ParentWindow");
  {
    Lock lock(state().mutex);
    self->parent = parent;
  }
  // Reparenting the child keeps it laid over the bounds inside the new parent.
  if (self->child) SetParent(self->child, parent);
  return S_OK;
}

// Only logged; the child's place depends on the bounds alone.
HRESULT STDMETHODCALLTYPE ctl_parent_moved(Controller* self) {
  enter(self, "NotifyParentWindowPositionChanged");
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_close(Controller* self) {
  enter(self, "Close");
  {
    Lock lock(state().mutex);
    // Checking and setting the flag under one lock means only the first Close does the teardown.
    // Any later call returns S_OK at once.
    if (self->closed) return S_OK;
    self->closed = true;
  }
  // The exchange clears the field before the window is destroyed, so later place_child and
  // put_ParentWindow calls see no child.
  if (self->child) DestroyWindow(std::exchange(self->child, nullptr));
  // This releases every sink the host subscribed on the controller and on its webview, giving back
  // the references add_handler took.
  release_handlers_of(self);
  if (self->webview) release_handlers_of(self->webview);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_webview(Controller* self, void** out) {
  enter(self, "get_CoreWebView2");
  if (!out) return E_POINTER;
  hand_out(self->webview, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_background(Controller* self, std::uint32_t* out) {
  enter(self, "get_DefaultBackgroundColor");
  if (!out) return E_POINTER;
  *out = self->background;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE ctl_put_background(Controller* self, std::uint32_t color) {
  enter(self, "put_DefaultBackgroundColor", std::to_string(color));
  self->background = color;
  return S_OK;
}
}  // namespace

// This runs from the queue posted by CreateCoreWebView2Controller. The controller, webview and
// settings are linked both ways before the completion, so the host can walk from one to the others
// inside its handler.
void create_controller(HWND parent, IUnknown* sink) {
  log_call("Completed.Controller");
  // Setting the fail variable to "controller" completes with ERROR_INVALID_STATE and a null
  // controller; nothing is created.
  if (env_text(FAKE_WEBVIEW2_ENV_FAIL) == "controller") {
    invoke_completed(sink, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
  } else {
    auto* controller = make<Controller>(Kind::controller);
    auto* webview = make<WebView>(Kind::webview);
    auto* settings = make<Settings>(Kind::settings);
    controller->parent = parent;
    // The child may be null if class registration failed. The controller still completes, just
    // without a window.
    controller->child = make_child(parent);
    controller->webview = webview;
    webview->controller = controller;
    webview->settings = settings;
    {
      Lock lock(state().mutex);
      // The webview takes the environment the export most recently completed. The state then
      // records this controller and webview as the current ones.
      webview->environment = state().environment;
      state().controller = controller;
      state().webview = webview;
    }
    lend(controller, [&] { invoke_completed(sink, S_OK, controller); });
  }
  // This balances the AddRef taken in env_create_controller, on the failure path too.
  sink->Release();
}

// The table spans 28 slots and answers to two interface IDs. The listed methods fill their slots,
// and event_methods supplies the slots of the five events declared above.
const Interface& controller_interface() {
  static const Interface table{
      "Controller",
      28,
      {guid("4D00C0D1-9434-4EB6-8078-8697A560334F"), guid("C979903E-D4CA-4228-92EB-47EE3FA96EAB")},
      join(
          {{method(3, &ctl_is_visible), method(4, &ctl_put_visible), method(5, &ctl_bounds),
            method(6, &ctl_put_bounds), method(7, &ctl_zoom), method(8, &ctl_put_zoom),
            method(11, &ctl_put_bounds_zoom), method(12, &ctl_move_focus), method(21, &ctl_parent),
            method(22, &ctl_put_parent), method(23, &ctl_parent_moved), method(24, &ctl_close),
            method(25, &ctl_webview), method(26, &ctl_background), method(27, &ctl_put_background)},
           event_methods<zoom_factor_changed, move_focus_requested, got_focus, lost_focus,
                         accelerator_key_pressed>()})};
  return table;
}

}  // namespace fake
