/*
 * When built with test hooks, lets end-to-end tests drive the shell. attach opens the FIFO named
 * by QN_SHELL_TEST_CONTROL and watches it on the main loop. on_readable cuts what arrives into
 * lines, and handle runs each one as a command; every answer is appended as one "ID JSON" line to
 * the reply file. "eval" answers later, from on_eval_done, through a heap EvalCall that carries
 * the channel and ID. A signal emission hook counts context-menu requests for "menu". prepare and
 * adjust read their own variables; without the hooks all three entry points do nothing.
 */
#include "lib/gtk/test_control.hpp"

#ifdef QN_TEST_HOOKS
#include <fcntl.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "records/json_value.hpp"
#endif

namespace qn::gtk::test_control {

#ifdef QN_TEST_HOOKS
namespace {

// The hardware-acceleration policies by the names the control channel uses.
constexpr std::pair<std::string_view, WebKitHardwareAccelerationPolicy> POLICIES[] = {
    {"never", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER},
    {"on-demand", WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND},
    {"always", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS},
};

// Lives as long as the process and is shared by every read and reply of the one FIFO.
struct Channel {
  Access access;
  std::string reply_path;
  // Bytes read after the last newline, kept until the rest of their line arrives.
  std::string pending;
};

// The reply file is opened in append mode for each reply, so it need not exist beforehand; if it
// cannot be opened, the reply is dropped without a word.
void reply(Channel& channel, const std::string& id, const json::Value& value) {
  std::string line = id + " " + json::write_compact(value) + "\n";
  if (FILE* out = std::fopen(channel.reply_path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  }
}

// Goes through JSON text (no indentation): a value with no JSON form, or text that does not parse,
// becomes JSON null.
json::Value js_to_value(JSCValue* value) {
  char* text = jsc_value_to_json(value, 0);
  if (!text) return json::Value(nullptr);
  auto parsed = json::parse(text);
  g_free(text);
  return parsed ? *parsed : json::Value(nullptr);
}

// Right clicks (and menu keys) in the page that asked for a menu, shown or not.
unsigned menu_requests = 0;

// Returning TRUE keeps the hook installed for every later emission; FALSE would remove it after
// the first right click.
gboolean count_menu_request(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  ++menu_requests;
  return TRUE;
}

// The popup menu open now (its items' labels, separators as "-", and whether
// each is enabled), and how many dialogs (a print dialog, say) are shown.
void describe_menus(json::Object& out) {
  // Each popup menu is its own toplevel whose child is a GtkMenu; any other toplevel only adds to
  // the dialog count.
  json::Array items;
  std::int64_t dialogs = 0;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* link = toplevels; link; link = link->next) {
    auto* window = GTK_WINDOW(link->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) continue;
    if (GTK_IS_DIALOG(window)) ++dialogs;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (!child || !GTK_IS_MENU(child)) continue;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* entry = entries; entry; entry = entry->next) {
      auto* widget = GTK_WIDGET(entry->data);
      if (!gtk_widget_get_visible(widget)) continue;
      json::Object item;
      // An item with no label text gives null, which is written as "".
      const char* label =
          GTK_IS_SEPARATOR_MENU_ITEM(widget) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
      item["label"] = json::Value(label ? label : "");
      item["enabled"] = json::Value(bool(gtk_widget_is_sensitive(widget)));
      items.push_back(json::Value(std::move(item)));
    }
    g_list_free(entries);
  }
  // Frees only the list; the windows are not referenced by it.
  g_list_free(toplevels);
  out["requests"] = json::Value(std::int64_t(menu_requests));
  out["items"] = json::Value(std::move(items));
  out["dialogs"] = json::Value(dialogs);
}

struct EvalCall {
  Channel* channel;
  std::string id;
};

// Completes the eval started in handle: success answers {"ok":true,"value":...}, failure
// {"ok":false,"error":message}. It then deletes the EvalCall, so it must run exactly once per
// call.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<EvalCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  json::Object out;
  if (value) {
    out["ok"] = json::Value(true);
    out["value"] = js_to_value(value);
    g_object_unref(value);
  } else {
    out["ok"] = json::Value(false);
    out["error"] = json::Value(error ? error->message : "unknown");
    if (error) g_error_free(error);
  }
  reply(*call->channel, call->id, json::Value(std::move(out)));
  delete call;
}

// Splits at the first two spaces: "5 eval return 1+1" gives ID "5", command "eval", args "return
// 1+1". A line with no space is all ID with an empty command, which is answered "unknown command".
void handle(Channel& channel, const std::string& line) {
  auto space = line.find(' ');
  std::string id = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  auto space2 = rest.find(' ');
  std::string command = rest.substr(0, space2);
  std::string args = space2 == std::string::npos ? "" : rest.substr(space2 + 1);
  json::Object out;
  if (command == "eval") {
    // The args are the body of an async function, with no arguments, world, source URI or
    // cancellable; -1 means the body is NUL-terminated.
    webkit_web_view_call_async_javascript_function(channel.access.view, args.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, on_eval_done,
                                                   new EvalCall{&channel, id});
    // The reply comes from on_eval_done, so the shared reply at the end is skipped.
    return;
  }
  if (command == "window") {
    auto* window = GTK_WINDOW(channel.access.window);
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    auto* gdk_window = gtk_widget_get_window(channel.access.window);
    // Before the window is realised it has no GdkWindow, so the state reads as empty and
    // "iconified" is false.
    auto flags = gdk_window ? gdk_window_get_state(gdk_window) : GdkWindowState(0);
    out["visible"] = json::Value(bool(gtk_widget_get_visible(channel.access.window)));
    out["iconified"] = json::Value(bool(flags & GDK_WINDOW_STATE_ICONIFIED));
    out["active"] = json::Value(bool(gtk_window_is_active(window)));
    out["decorated"] = json::Value(bool(gtk_window_get_decorated(window)));
    out["x"] = json::Value(std::int64_t(x));
    out["y"] = json::Value(std::int64_t(y));
    out["width"] = json::Value(std::int64_t(w));
    out["height"] = json::Value(std::int64_t(h));
    // The toplevel's own surface (with any shadow margin) and where the page starts on screen.
    int ox = 0, oy = 0, vx = 0, vy = 0;
    if (gdk_window) gdk_window_get_origin(gdk_window, &ox, &oy);
    // The page's screen position is the surface origin plus the view's offset in the window:
    // origin (100,50) with the view at (12,40) gives page (112,90).
    gtk_widget_translate_coordinates(GTK_WIDGET(channel.access.view), channel.access.window, 0, 0,
                                     &vx, &vy);
    out["outer_width"] =
        json::Value(std::int64_t(gdk_window ? gdk_window_get_width(gdk_window) : 0));
    out["outer_height"] =
        json::Value(std::int64_t(gdk_window ? gdk_window_get_height(gdk_window) : 0));
    out["page_x"] = json::Value(std::int64_t(ox + vx));
    out["page_y"] = json::Value(std::int64_t(oy + vy));
    out["page_width"] =
        json::Value(std::int64_t(gtk_widget_get_allocated_width(GTK_WIDGET(channel.access.view))));
    out["page_height"] =
        json::Value(std::int64_t(gtk_widget_get_allocated_height(GTK_WIDGET(channel.access.view))));
#ifdef GDK_WINDOWING_X11
    // Only an X11 window has an XID, so elsewhere "xid" is left out.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window))
      out["xid"] = json::Value(std::uint64_t(GDK_WINDOW_XID(gdk_window)));
#endif
  } else if (command == "tray") {
    const Tray* tray = channel.access.tray;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* icon = tray ? tray->status_icon() : nullptr;
    GdkRectangle area{};
    bool embedded = icon && gtk_status_icon_is_embedded(icon);
    if (embedded) gtk_status_icon_get_geometry(icon, nullptr, &area, nullptr);
    char* tooltip = icon ? gtk_status_icon_get_tooltip_text(icon) : nullptr;
    G_GNUC_END_IGNORE_DEPRECATIONS
    constexpr const char* NOTIFIER_STATES[] = {"pending", "registered", "unavailable"};
    out["available"] = json::Value(tray && tray->available());
    // Indexed by the enum's value, so this table must keep the order of StatusNotifierItem::State:
    // pending, registered, unavailable.
    out["notifier"] = json::Value(tray ? NOTIFIER_STATES[int(tray->notifier().state())] : "none");
    out["bus_name"] = json::Value(tray ? tray->notifier().bus_name() : "");
    out["embedded"] = json::Value(embedded);
    out["tooltip"] = json::Value(tooltip ? tooltip : "");
    // The tooltip text was newly allocated by GTK and is freed here once copied.
    g_free(tooltip);
    out["x"] = json::Value(std::int64_t(area.x));
    out["y"] = json::Value(std::int64_t(area.y));
    out["width"] = json::Value(std::int64_t(area.width));
    out["height"] = json::Value(std::int64_t(area.height));
  } else if (command == "rendering") {
    auto policy = webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(channel.access.view));
    // A policy missing from POLICIES leaves "policy" out of the answer.
    for (const auto& [name, value] : POLICIES)
      if (value == policy) out["policy"] = json::Value(name);
  } else if (command == "menu") {
    describe_menus(out);
  } else if (command == "close") {
    // Goes through the same delete-event path as a window manager's close request; "ok" only says
    // the request was made.
    gtk_window_close(GTK_WINDOW(channel.access.window));
    out["ok"] = json::Value(true);
  } else {
    out["error"] = json::Value("unknown command");
  }
  reply(channel, id, json::Value(std::move(out)));
}

// Reads until the non-blocking channel stops returning data, then handles every complete line. A
// partial line waits in pending, and empty lines are skipped. Returning CONTINUE keeps the watch
// for later writes.
gboolean on_readable(GIOChannel* io, GIOCondition, gpointer data) {
  auto& channel = *static_cast<Channel*>(data);
  char buffer[4096];
  gsize got = 0;
  while (g_io_channel_read_chars(io, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL &&
         got > 0) {
    channel.pending.append(buffer, got);
  }
  std::size_t end;
  while ((end = channel.pending.find('\n')) != std::string::npos) {
    std::string line = channel.pending.substr(0, end);
    channel.pending.erase(0, end + 1);
    if (!line.empty()) handle(channel, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void attach(GtkShell&, Access access) {
  const char* control = std::getenv("QN_SHELL_TEST_CONTROL");
  const char* reply_path = std::getenv("QN_SHELL_TEST_REPLY");
  // Both variables are needed: without a reply file, commands could not be answered.
  if (!control || !reply_path) return;
  // Read and write, so that the FIFO never reports end of file between writers.
  int fd = open(control, O_RDWR | O_NONBLOCK);
  if (fd < 0) return;
  auto* channel = new Channel{access, reply_path, {}};
  // A hook sees every emission, also those a handler answers by opening no menu.
  g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0,
                             count_menu_request, nullptr, nullptr);
  GIOChannel* io = g_io_channel_unix_new(fd);
  // No encoding: bytes pass through raw, with no UTF-8 conversion or check.
  g_io_channel_set_encoding(io, nullptr, nullptr);
  // Non-blocking, so the read loop in on_readable ends when the FIFO is empty instead of waiting.
  g_io_channel_set_flags(io, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(io, G_IO_IN, on_readable, channel);
}
void prepare(WebKitUserContentManager* content) {
  const char* mark = std::getenv("QN_SHELL_TEST_PAINT_MARK");
  if (!mark) return;
  // Static, so that the captureless callback below, which becomes a plain function pointer, can
  // reach the path.
  static std::string path;
  path = mark;
  // Injected at document start in the top frame, so the DOMContentLoaded listener exists before
  // that event fires.
  auto* script =
      webkit_user_script_new(PAINT_MARK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::qnPaintMark",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     if (FILE* out = std::fopen(path.c_str(), "a")) {
                       // Each "painted" message appends one line with g_get_monotonic_time's
                       // microseconds.
                       std::fprintf(out, "%lld\n", static_cast<long long>(g_get_monotonic_time()));
                       std::fclose(out);
                     }
                   }),
                   nullptr);
  // Registering the name is what creates window.webkit.messageHandlers.qnPaintMark for the script
  // to post to.
  webkit_user_content_manager_register_script_message_handler(content, "qnPaintMark");
}

// An unrecognised mode matches no entry and leaves the shell's policy as it is.
void adjust(WebKitSettings* settings) {
  const char* mode = std::getenv("QN_SHELL_TEST_RENDERING");
  if (!mode) return;
  for (const auto& [name, value] : POLICIES)
    if (name == mode) webkit_settings_set_hardware_acceleration_policy(settings, value);
}
#else
// Without test hooks, the entry points compile to no-ops, so callers need no conditionals.
void attach(GtkShell&, Access) {}
void prepare(WebKitUserContentManager*) {}
void adjust(WebKitSettings*) {}
#endif

}  // namespace qn::gtk::test_control
