/*
 * Builds and runs the Linux desktop shell: GtkShell::run creates a WebKitGTK view with its own web
 * context, content manager and navigation guards, puts it in the main window, loads the page from
 * the app scheme and enters the GTK main loop. on_scheme_request serves the page's files from the
 * embedded assets. handle_message turns each message on the script channel into a window drag, a
 * built-in "group|name" command, or a CommandCall for the owner, and the answer goes back through
 * the message's reply. GtkShellWindow and GtkAnswerSink may be called from any thread; they hold
 * only a weak or shared reference into State and send GTK work to the main loop with run_on_main.
 * State's window and view stay null until run creates them.
 */
#include "lib/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "lib/context/page_assets.hpp"
#include "lib/desktop/shell_rules.hpp"
#include "lib/gtk/context_menu.hpp"
#include "lib/gtk/g_owner.hpp"
#include "lib/gtk/rendering.hpp"
#include "lib/gtk/test_control.hpp"
#include "lib/gtk/tray.hpp"
#include "lib/gtk/window_frame.hpp"
#include "records/messages.hpp"

namespace qn::gtk {

namespace {

// The channel name is used twice, in the detailed signal name and in the handler registration in
// make_content; both must match for messages to reach on_script_message.
constexpr const char* MESSAGE_CHANNEL = "qnHost";

// Runs `fn` on the main loop's thread: at once when called there, else queued.
void run_on_main(std::function<void()> fn) {
  // The function is boxed on the heap because GLib carries only a pointer; the destroy notify in
  // the last argument deletes the box once GLib is done with it.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // G_SOURCE_REMOVE makes a queued call run only once.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// True only while this thread holds ownership of the default main context, as gtk_main's thread
// does while the loop runs.
bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default());
}

// Writes `text` as a quoted, escaped JSON string, which also reads as a JavaScript string literal,
// so a name can be pasted into a script.
std::string js_string(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

}  // namespace

// Used by the navigation policy, the scheme handler and the message check alike, so all three
// agree on what the app's own page is.
bool is_app_origin(std::string_view uri) {
  return in_origin(uri, APP_ORIGIN);
}

class GtkShellWindow;

// Shared state, owned by GtkShell through a shared_ptr. GtkShellWindow keeps only a weak_ptr, so a
// queued window operation does nothing once State is gone, while GTK callbacks get a raw pointer
// to it as user data.
struct GtkShell::State : std::enable_shared_from_this<GtkShell::State> {
  // Set by the GtkShell constructor and cleared by its destructor.
  GtkShell* owner = nullptr;
  // The context given to run; null until run starts.
  const GeneratedContext* context = nullptr;
  TaskRunner tasks;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Tray> tray;

  MainWindow main_window;

  // Set only while run is inside setup and gtk_main; request_exit reads it from any thread to
  // choose between quitting the loop and ending the process.
  std::atomic<bool> loop_running{false};
  // Written by request_exit and returned by run after the loop ends.
  std::atomic<int> exit_code{0};

  // The script runs without a cancellable or callback, so its result and any error are dropped.
  // Callers reach this on the main thread through run_on_main, and nothing runs before the view
  // exists.
  void evaluate(const std::string& script) {
    if (view)
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  }
};

class GtkShellWindow final : public ShellWindow {
 public:
  // Only a weak reference, so the window object handed to callers never keeps State alive.
  explicit GtkShellWindow(std::weak_ptr<GtkShell::State> state) : state_(std::move(state)) {}

  ShellResult unminimize() override {
    return on_window([](GtkWindow* w) { gtk_window_deiconify(w); });
  }
  ShellResult show() override {
    return on_window([](GtkWindow* w) {
      bring_onto_screen(w);
      gtk_widget_show(GTK_WIDGET(w));
    });
  }
  ShellResult hide() override {
    return on_window([weak = state_](GtkWindow* w) {
      auto state = weak.lock();
      // put_away receives the tray when one exists, else null.
      put_away(state ? state->tray.get() : nullptr, w);
    });
  }
  ShellResult minimize() override {
    return on_window([](GtkWindow* w) { gtk_window_iconify(w); });
  }
  ShellResult set_focus() override {
    return on_window([](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
  }

  // Builds `window.__qnHostEmit && window.__qnHostEmit(<name>, <payload>);`, so a page without the
  // hook ignores the event. `payload_json` is inserted as it stands and must already be JSON text.
  // Example: name `ready` with payload `{"n":1}` gives `window.__qnHostEmit &&
  // window.__qnHostEmit("ready", {"n":1});`.
  ShellResult emit(std::string_view name, std::string_view payload_json) override {
    auto state = state_.lock();
    if (!state) return std::unexpected(std::string(WINDOW_GONE_TEXT));
    std::string script = "window.__qnHostEmit && window.__qnHostEmit(";
    script += js_string(name);
    script += ", ";
    script += payload_json;
    script += ");";
    // Always queued, even on the main thread. State is locked again inside, so an emit that
    // outlives the shell is dropped.
    run_on_main([weak = state_, script = std::move(script)] {
      if (auto state = weak.lock()) state->evaluate(script);
    });
    return {};
  }

 private:
  // Runs `op` at once on the main thread, else queues it. Success means only that the window
  // existed at the time of the call; a queued op that finds the window gone does nothing and
  // reports nothing.
  template <class Op>
  ShellResult on_window(Op op) {
    auto state = state_.lock();
    if (!state || !state->window) return std::unexpected(std::string(WINDOW_GONE_TEXT));
    if (on_main_thread()) {
      op(GTK_WINDOW(state->window));
    } else {
      run_on_main([weak = state_, op] {
        // Checked again because State or its window may be gone between queueing and running.
        if (auto state = weak.lock(); state && state->window) op(GTK_WINDOW(state->window));
      });
    }
    return {};
  }

  std::weak_ptr<GtkShell::State> state_;
};

namespace {

// The reply channel of one message of the page, with the script context its
// reply value is made in. Released on the main thread.
struct ReplyHandle {
  // Holds its own reference to the JS context, so the reply value can still be made after the
  // signal handler has returned.
  GOwner<JSCContext> context;
  GOwner<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  // The first send wins; any later resolve or reject is ignored.
  bool sent = false;  // main thread only

  ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
      : context(JSC_CONTEXT(g_object_ref(c))), reply(webkit_script_message_reply_ref(r)) {}

  // The bridge script reads "1" or "0" (resolve or reject) followed by JSON text.
  void send(bool ok, const std::string& json_text) {
    if (sent) return;
    sent = true;
    std::string text;
    text.reserve(json_text.size() + 1);
    // Example: a result `{"a":1}` goes out as `1{"a":1}`, and an error `{"m":"x"}` goes out as
    // `0{"m":"x"}`.
    text += ok ? '1' : '0';
    text += json_text;
    GOwner<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  }
};

// Answers one call of the page through its message's reply, on the main thread:
// the answer can only ever reach the document that sent the call.
class GtkAnswerSink final : public CallAnswerSink {
 public:
  // The handle is shared with on_script_message, which reads the share count to tell whether an
  // answer is still owed.
  explicit GtkAnswerSink(std::shared_ptr<ReplyHandle> handle) : handle_(std::move(handle)) {}

  void resolve(std::string compact_json) override { settle(true, std::move(compact_json)); }
  void reject(json::Value error) override { settle(false, json::write_compact(error)); }

 private:
  // The handle is moved out on the first settle, so a second resolve or reject finds it empty and
  // sends nothing.
  void settle(bool ok, std::string value) {
    if (on_main_thread()) {
      // A call answered where it arrived: straight back, without boxing a task.
      if (auto handle = std::move(handle_)) handle->send(ok, value);
      return;
    }
    // The moved handle keeps ReplyHandle alive until the queued send runs, so its WebKit and JS
    // references are released on the main thread.
    run_on_main([handle = std::move(handle_), ok, value = std::move(value)] {
      if (handle) handle->send(ok, value);
    });
  }

  std::shared_ptr<ReplyHandle> handle_;
};

// Only addresses that opens_in_browser accepts are launched; the launch is asynchronous and its
// outcome is not observed.
void open_externally(const char* uri) {
  if (!opens_in_browser(uri)) return;
  g_app_info_launch_default_for_uri_async(uri, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves response decisions to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // Pages opened by the app go to the system's browser, never into a webview
    // that could reach the bridge.
    if (uri) open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Navigation stays inside the app origin. Any other address, or none, is ignored in place, and
  // TRUE tells WebKit that the decision has been made.
  if (uri && is_app_origin(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open: the address goes to the system's browser; no second webview.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))
    open_externally(uri);
  // Null tells WebKit that no new view was created, so nothing opens inside the app.
  return nullptr;
}

// `data` is the State registered in make_web_context. Only paths on the app origin are looked up,
// and only once a context exists. A foreign address, a missing path, an unknown asset or a failed
// decompression all end in G_IO_ERROR_NOT_FOUND.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<GtkShell::State*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = (uri && path && is_app_origin(uri) && state->context)
                                   ? state->context->assets.find(path)
                                   : nullptr;
  std::optional<std::string> body;
  if (asset) body = decompress_asset(*asset);
  if (!body) {
    GOwner<GError, g_error_free> error(g_error_new_literal(
        G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset_not_found_text(path ? path : "").c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto size = static_cast<gint64>(body->size());
  // g_bytes_new copies the body, so the local string may go at return while the stream reads from
  // its own copy.
  GOwner<GBytes, g_bytes_unref> bytes(g_bytes_new(body->data(), body->size()));
  GOwner<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GOwner<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  // The type comes from the path's extension rules in content_type_for; it is copied into a
  // std::string to get a terminated C string. `path` is non-null here, because an asset is only
  // found with a path.
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(content_type_for(path)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Starts a window-manager move with button 1 at the pointer's current position when the page sends
// its drag message. Nothing happens while the window is hidden or when there is no pointer device.
void begin_window_move(GtkShell::State& state) {
  if (!state.window || !gtk_widget_get_visible(state.window)) return;
  auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(state.window));
  auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(state.window), 1, x, y, GDK_CURRENT_TIME);
}

// The shell's own built-in commands ("group|name"), checked against the access list.
void run_builtin(GtkShell::State& state, std::string_view name, Responder answer) {
  auto* gtk_window = state.window ? GTK_WINDOW(state.window) : nullptr;
  // The built-in target is the shared "main" ShellWindow plus close, visibility and focus queries
  // that call GTK directly. That is possible because messages arrive on the main thread.
  const BuiltinWindow target{
      gtk_window ? state.owner->window(MAIN_WINDOW_LABEL) : nullptr,
      [gtk_window] { gtk_window_close(gtk_window); },
      [gtk_window] { return bool(gtk_widget_get_visible(GTK_WIDGET(gtk_window))); },
      [gtk_window] { return bool(gtk_window_is_active(gtk_window)); }};
  // answer_builtin_command applies the access list and answers through `answer`.
  answer_builtin_command(*state.context, name, target, std::move(answer));
}

// Messages from another origin, non-string values, unparsable JSON and unrecognized shapes return
// without touching `reply`, and on_script_message then answers them with null. A call whose cmd
// contains '|' is a built-in: "a|b" goes to run_builtin, while "save" is delivered to the owner.
void handle_message(GtkShell::State& state, JSCValue* value,
                    const std::shared_ptr<ReplyHandle>& reply) {
  // Only the app's own page in window "main" reaches the commands.
  const char* page_uri = state.view ? webkit_web_view_get_uri(state.view) : nullptr;
  // The check uses the view's current address; the bridge scripts are injected only into the top
  // frame.
  if (!page_uri || !is_app_origin(page_uri)) return;
  if (!jsc_value_is_string(value)) return;
  GText text(jsc_value_to_string(value));
  auto parsed = json::parse(text.get());
  auto message = parsed ? read_page_message(std::move(*parsed)) : std::nullopt;
  if (!message) return;
  if (std::holds_alternative<PageDrag>(*message)) return begin_window_move(state);
  auto& call = std::get<PageCall>(*message);
  // The sink holds a share of `reply`, which keeps its use count above one until the answer is
  // sent or the Responder is dropped.
  Responder answer(std::make_unique<GtkAnswerSink>(reply));
  if (call.cmd.find('|') != std::string::npos)
    return run_builtin(state, call.cmd, std::move(answer));
  state.owner->deliver(CommandCall{std::move(call.cmd), std::move(call.args), std::move(answer)});
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<GtkShell::State*>(data);
  // The handle is made before parsing, so every message has a reply channel, whatever
  // handle_message makes of it.
  auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
  handle_message(state, value, handle);
  // Every message is answered: calls by their Responder, anything else at once.
  if (!handle->sent && handle.use_count() == 1) handle->send(true, "null");
  // TRUE marks the message as handled here; its answer goes through `reply`.
  return TRUE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // The page's state is gone with its process; start it afresh.
  webkit_web_view_reload(view);
}

// Raises close_requested on the "main" window. A listener may set prevent_close to keep the window
// shown; otherwise the window is only hidden. TRUE stops GTK's default destroy.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& state = *static_cast<GtkShell::State*>(data);
  auto window = state.owner->window(MAIN_WINDOW_LABEL);
  WindowEvent event{WindowEvent::Kind::close_requested};
  if (window) state.owner->raise_window_event(*window, event);
  // The window is never destroyed while the process runs.
  if (!event.prevent_close) gtk_widget_hide(state.window);
  return TRUE;
}

std::string data_folder(const char* base) {
  // Example: base "/home/u/.local/share" gives "/home/u/.local/share/<APP_IDENTIFIER>/webview".
  GText path(g_build_filename(base, std::string(APP_IDENTIFIER).c_str(), "webview", nullptr));
  return path.get();
}

// The web context: where the webview keeps its data, and the app's own scheme.
GOwner<WebKitWebContext> make_web_context(GtkShell::State& state, const WindowConfig& config) {
  // The webview's data (local storage included) lives in a folder derived from
  // the identifier, so it survives restarts.
  auto data_dir = data_folder(g_get_user_data_dir());
  auto cache_dir = data_folder(g_get_user_cache_dir());
  // In incognito mode the manager is ephemeral and writes to neither folder, though both paths are
  // still computed.
  GOwner<WebKitWebsiteDataManager> data_manager(
      config.incognito
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr));
  GOwner<WebKitWebContext> web_context(
      webkit_web_context_new_with_website_data_manager(data_manager.get()));
  // One document, loaded once from the executable and never navigated away from: no memory
  // cache or back-forward cache is worth its memory.
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(APP_SCHEME);
  // `&state` is passed with no destroy notify, so State must outlive the web context.
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), on_scheme_request,
                                         &state, nullptr);
  // A secure origin, so that the page may write to the clipboard.
  auto* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  return web_context;
}

// The page's scripts: the bridge, injected into the app's own origin only, and its channel.
GOwner<WebKitUserContentManager> make_content(GtkShell::State& state,
                                              const GeneratedContext& context) {
  GOwner<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string allow = std::string(APP_ORIGIN) + "/*";
  // WebKit expects a null-terminated array of patterns.
  const char* allow_list[] = {allow.c_str(), nullptr};
  for (const auto& source : context.bridge_scripts) {
    GOwner<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  g_signal_connect(content.get(),
                   (std::string("script-message-with-reply-received::") + MESSAGE_CHANNEL).c_str(),
                   G_CALLBACK(on_script_message), &state);
  // A null world name registers the handler in the default script world, the world the bridge
  // scripts run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         MESSAGE_CHANNEL, nullptr);
  test_control::prepare(content.get());
  return content;
}

// The webview with its settings and its guards; the window it is put into takes it.
WebKitWebView* make_view(GtkShell::State& state, const GeneratedContext& context,
                         const WindowConfig& config) {
  auto web_context = make_web_context(state, config);
  auto content = make_content(state, context);
  // The view takes its own references to the context and the content manager, so the local owners
  // releasing theirs at return leaves both alive with the view.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(),
                                            "user-content-manager", content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // No inspector can be opened on the page.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, RENDERING_POLICY);
  test_control::adjust(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
  // Replaces the default right-click menu with the edit-only menu.
  use_edit_menu(view);
  return view;
}

// The window "main" around `view`, as configured, not yet shown.
GtkWidget* make_window(GtkShell::State& state, const GeneratedContext& context,
                       const WindowConfig& config, WebKitWebView* view) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, config.title.c_str());
  fit_to_work_area(gw, config);
  // The window is centered only when the config asks for it; otherwise its placement is left to
  // fit_to_work_area and the window manager.
  if (config.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  apply_frame(gw, config);
  gtk_window_set_resizable(gw, config.resizable);
  gtk_window_set_deletable(gw, config.closable);
  gtk_window_set_skip_taskbar_hint(gw, config.skip_taskbar);
  gtk_window_set_accept_focus(gw, config.focusable);
  gtk_window_set_focus_on_map(gw, config.focus);
  gtk_window_set_keep_above(gw, config.always_on_top);
  gtk_window_set_keep_below(gw, config.always_on_bottom);
  // An empty pixel buffer means no icon is set.
  if (!context.default_window_icon.rgba.empty()) {
    GOwner<GdkPixbuf> icon(pixbuf_from(context.default_window_icon));
    gtk_window_set_icon(gw, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The delete-event handler hides the window instead of letting it be destroyed.
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &state);
  return window;
}

}  // namespace

GtkShell::GtkShell() : state_(std::make_shared<State>()) {
  // The back-pointer lets GTK callbacks, which receive only State, reach the shell's windows,
  // events and deliveries.
  state_->owner = this;
}

GtkShell::~GtkShell() {
  // Clears the back-pointer; State itself can outlive this object only while someone holds a
  // locked share of it.
  state_->owner = nullptr;
}

std::shared_ptr<ShellWindow> GtkShell::window(std::string_view label) {
  // main_window holds the single "main" window once run has set it; other labels depend on its
  // lookup.
  return state_->main_window.find(label);
}

// Outside the loop, the process ends at once with `code` after flushing stdio; _Exit runs no
// destructors or atexit handlers. While the loop runs, the quit is queued for the main thread and
// run returns the stored code.
void GtkShell::request_exit(int code) {
  state_->exit_code = code;
  if (!state_->loop_running) {
    // No event loop to hand the request to: end at once with the code.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  run_on_main([] { gtk_main_quit(); });
}

TaskRunner& GtkShell::tasks() {
  return state_->tasks;
}

const GeneratedContext& GtkShell::context() const {
  return *state_->context;
}

ShellResult GtkShell::add_tray_icon(TrayIconSpec spec) {
  auto& state = *state_;
  // Only one tray per shell; a second call fails before the image is checked.
  if (state.tray) return std::unexpected(std::string(TRAY_EXISTS_TEXT));
  if (auto image = check_tray_image(spec.image); !image) return image;
  // The tray receives the window pointer as it stands, which is null before run creates it.
  state.tray = std::make_unique<Tray>(std::move(spec), GTK_WINDOW(state.window));
  return {};
}

// The order matters. The context is stored first so scheme requests can find it, GTK is
// initialized before any widget, the view comes before its window, and "main" is published before
// run_setup so setup can reach it. Only the first configured window is created.
std::expected<int, std::string> GtkShell::run(const GeneratedContext& context) {
  auto& state = *state_;
  state.context = &context;
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string(DISPLAY_UNAVAILABLE_TEXT));
  if (context.config.windows.empty())
    return std::unexpected(setup_failed_text(NO_WINDOW_CONFIGURED_TEXT));
  const WindowConfig& config = context.config.windows.front();

  state.view = make_view(state, context, config);
  state.window = make_window(state, context, config, state.view);
  state.main_window.set(std::make_shared<GtkShellWindow>(state_));

  std::string page = std::string(APP_ORIGIN) + "/" + config.url;
  webkit_web_view_load_uri(state.view, page.c_str());
  // The view is shown even while its window stays hidden, so it is ready when the window appears
  // later.
  gtk_widget_show(GTK_WIDGET(state.view));
  if (config.visible) {
    gtk_widget_show(state.window);
    if (config.focus) gtk_window_present(GTK_WINDOW(state.window));
  }

  // Set before setup, so a request_exit from setup takes the queued-quit path instead of _Exit.
  state.loop_running = true;
  if (auto setup = run_setup(); !setup) {
    state.loop_running = false;
    return std::unexpected(setup_failed_text(setup.error()));
  }
  test_control::attach(*this, test_control::Access{state.window, state.view, state.tray.get()});
  gtk_main();
  // gtk_main returns after request_exit's queued quit; the code it stored is the result.
  state.loop_running = false;
  return state.exit_code.load();
}

}  // namespace qn::gtk
