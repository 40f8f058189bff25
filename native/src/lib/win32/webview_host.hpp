#pragma once

// The place of the WebView2 host in the Windows shell. Its SDK is not available
// to this build, so no implementation is compiled: the window is created and
// handled (frame, close-to-tray, tray icon, exit) without a page in it.
//
// A host serves the embedded assets, injects the bridge script, hands each call
// of the page to Shell::deliver with a Responder that posts its answer back to
// the window's thread, and runs the page's events.

#include <string>
#include <string_view>

#include <windows.h>

#include "lib/context/generated_context.hpp"
#include "lib/core/shell.hpp"

namespace qn::win32 {

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Creates the webview in `window` and loads the configured page.
  virtual ShellResult attach(HWND window, const GeneratedContext& context, Shell& shell) = 0;
  virtual void resize(RECT bounds) = 0;
  // Runs a script in the page (answers and events); on the window's thread.
  virtual ShellResult evaluate(std::string_view script) = 0;
};

}  // namespace qn::win32
