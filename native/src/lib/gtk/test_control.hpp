#pragma once

// A control channel for the end-to-end tests, compiled in only with the test
// hooks: with QN_SHELL_TEST_CONTROL naming a FIFO, each line "ID COMMAND ARGS"
// read from it is answered by a line "ID JSON" appended to QN_SHELL_TEST_REPLY.
// Commands: "eval BODY" (an async function body run in the page), "window"
// (visibility, focus, geometry), "tray" (embedded, geometry), "close" (a close
// request, as a window manager sends it).
//
// The same paint mark script is used by the benchmark's bare window.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qn::gtk {
class GtkShell;
}

namespace qn::gtk::test_control {

struct Access {
  GtkWidget* window;
  WebKitWebView* view;
  GtkStatusIcon* tray;
};

void attach(GtkShell& shell, Access access);

// With QN_SHELL_TEST_PAINT_MARK naming a file, the page's first frame after its
// document loaded appends the monotonic clock's microseconds to it (benchmarks).
void prepare(WebKitUserContentManager* content);

}  // namespace qn::gtk::test_control
