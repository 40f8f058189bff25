// The benchmark's baseline: a bare GTK + WebKitGTK window that shows the same
// page (served from disk on a secure scheme of its own) without the native
// side, in the application's rendering mode, with the same first-paint mark as
// the application's test build. A stub bridge hands each call over a bare
// message round trip (postMessage, its reply sent at once: the transport the
// application's bridge uses) and resolves it with a recorded answer, so that the
// page starts as it does in the application.
//
//   bare_window PAGE_DIR MARK_FILE REPLY_FILE ANSWERS_JSON
// Appends to MARK_FILE the paint time (monotonic microseconds). Each line on
// stdin is an async function body run in the page; what it returns is appended
// to REPLY_FILE as a line of JSON. Quits when stdin closes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/gtk/rendering.hpp"
#include "lib/gtk/test_control.hpp"

namespace {

std::string page_dir, mark_file, reply_file, answers = "{}";
WebKitWebView* view = nullptr;

void append(const std::string& file, const std::string& line) {
  if (FILE* out = std::fopen(file.c_str(), "a")) {
    std::fputs((line + "\n").c_str(), out);
    std::fclose(out);
  }
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = page_dir + webkit_uri_scheme_request_get_path(request);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* type = g_str_has_suffix(path.c_str(), ".html") ? "text/html"
                     : g_str_has_suffix(path.c_str(), ".js") ? "text/javascript"
                                                             : "text/css";
  GInputStream* stream = g_memory_input_stream_new_from_data(data, gssize(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, gint64(size), type);
  g_object_unref(stream);
}

void on_eval_done(GObject* source, GAsyncResult* result, gpointer) {
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, nullptr);
  char* text = value ? jsc_value_to_json(value, 0) : nullptr;
  append(reply_file, text ? text : "null");
  g_free(text);
  if (value) g_object_unref(value);
}

void on_painted(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  append(mark_file, std::to_string(g_get_monotonic_time()));
}

// The bare round trip: each message's reply, sent at once.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "1null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

std::string stub_bridge() {
  return "(() => { const answers = " + answers +
         "; let next = 1;"
         " window.__HOST__ = { core: { invoke: (cmd, args = {}) => new Promise((resolve) => {"
         " const id = next++;"
         " window.webkit.messageHandlers.bare.postMessage(JSON.stringify({ kind: 'invoke', id, "
         "cmd, args }))"
         " .then(() => resolve(answers[cmd] === undefined ? null : answers[cmd]));"
         " }) }, window: {} }; })();";
}

// Each line on stdin is run in the page; end of input quits.
gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  webkit_web_view_call_async_javascript_function(view, line, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_eval_done, nullptr);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  page_dir = argv[1];
  mark_file = argv[2];
  reply_file = argv[3];
  if (argc > 4) {
    gchar* text = nullptr;
    if (g_file_get_contents(argv[4], &text, nullptr, nullptr)) answers = text;
    g_free(text);
  }
  gtk_init(&argc, &argv);
  auto* data = webkit_website_data_manager_new(
      "base-data-directory", (std::string(g_get_user_data_dir()) + "/bare").c_str(),
      "base-cache-directory", (std::string(g_get_user_cache_dir()) + "/bare").c_str(), nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(data);
  webkit_web_context_register_uri_scheme(context, "bare", on_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  auto* content = webkit_user_content_manager_new();
  auto* script = webkit_user_script_new(
      qn::gtk::test_control::PAINT_MARK_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  auto bridge = stub_bridge();
  webkit_user_content_manager_add_script(
      content,
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  g_signal_connect(content, "script-message-received::qnPaintMark", G_CALLBACK(on_painted),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "qnPaintMark");
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                      "user-content-manager", content, nullptr));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   qn::gtk::RENDERING_POLICY);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1520, 980);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  gtk_main();
  return 0;
}
