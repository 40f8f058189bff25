#pragma once

// The webview inside the Windows shell's window. The WebView2 host
// (webview2_host.cpp) serves the embedded assets, injects the bridge script,
// hands each call of the page to Shell::deliver with a Responder that answers
// on the window's thread, and posts the page's events.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <windows.h>

#include "host/shell.hpp"
#include "lib/context/generated_context.hpp"

namespace qn::win32 {

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Starts creating the webview in `window`; the configured page loads once it
  // exists. An error here, or one passed to `fail` later (on the window's
  // thread), means the window's page cannot be shown: a fatal start-up failure.
  virtual ShellResult attach(HWND window, const GeneratedContext& context, Shell& shell,
                             std::function<void(std::string)> fail) = 0;
  virtual void resize(RECT bounds) = 0;
  // The window moved (the webview's pop-ups follow it) or got the keyboard
  // focus (which the page then takes).
  virtual void moved() = 0;
  virtual void focused() = 0;
  // The window was hidden or minimised (false), or shown or restored (true): the
  // webview draws only while it can be seen. On the window's thread; kept for a
  // webview made later.
  virtual void set_visible(bool visible) = 0;
  // Sends a JSON message (an event) to the page; held while no document of the
  // app's has loaded (before the first, during a reload or a new webview). On
  // the window's thread.
  virtual void post_json(std::string_view json) = 0;
  // Releases the webview; on the window's thread, before the apartment ends.
  virtual void close() = 0;
};

// The host of the installed (or fixed-version) WebView2 runtime.
std::unique_ptr<WebViewHost> make_webview2_host();

}  // namespace qn::win32
