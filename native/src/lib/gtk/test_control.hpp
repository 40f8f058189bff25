#pragma once

// A control channel for the end-to-end tests, compiled in only with the test
// hooks: with QN_SHELL_TEST_CONTROL naming a FIFO, each line "ID COMMAND ARGS"
// read from it is answered by a line "ID JSON" appended to QN_SHELL_TEST_REPLY.
// Commands: "eval BODY" (an async function body run in the page), "window"
// (visibility, focus, geometry, where the page is drawn, the X window),
// "tray" (whether a host shows the icon, the StatusNotifierItem's state and
// bus name, the XEmbed icon's embedding and geometry), "rendering" (the
// webview's hardware-acceleration policy), "close" (a close request, as a
// window manager sends it), "menu" (the popup menu open now, how many right
// clicks asked for one, how many dialogs are shown).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/gtk/tray.hpp"

namespace qn::gtk {
class GtkShell;
}

namespace qn::gtk::test_control {

struct Access {
  GtkWidget* window;
  WebKitWebView* view;
  const Tray* tray;
};

void attach(GtkShell& shell, Access access);

// Posts "painted" on the qnPaintMark channel at the page's first frame after its
// document loaded. Shared with the benchmark's bare window, so both measure alike.
inline constexpr const char* PAINT_MARK_SCRIPT =
    "document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(() =>"
    " requestAnimationFrame(() => "
    "window.webkit.messageHandlers.qnPaintMark.postMessage('painted'))));";

// With QN_SHELL_TEST_PAINT_MARK naming a file, the page's first frame after its
// document loaded appends the monotonic clock's microseconds to it (benchmarks).
void prepare(WebKitUserContentManager* content);

// With QN_SHELL_TEST_RENDERING set to "never", "on-demand" or "always", that
// hardware-acceleration policy in place of the shell's (to compare the modes).
void adjust(WebKitSettings* settings);

}  // namespace qn::gtk::test_control
