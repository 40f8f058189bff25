// The fake runtime's webview and its settings: the page it loads through
// WebResourceRequested, the scripts and messages of the host, and their slots.

#include <windows.h>

#include <memory>
#include <utility>

#include "fake_runtime.hpp"

namespace fake {
namespace {

// Folds only ASCII 'A' to 'Z'; every other character, non-ASCII capitals included, passes through
// unchanged, so the case-insensitive filter matching built on it is ASCII-only.
std::wstring lower(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return text;
}

// A URI filter's wildcard match ('*' any run of characters), case-insensitive.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // A greedy match with one backtrack point: star remembers the last '*' seen in the pattern, and
  // mark remembers the text position it was last tried from, so a later mismatch retries with that
  // star covering one more character. Example: pattern "*b" against "abab" matches the 'b' at
  // index 1, fails on the next 'a', backtracks with mark 2 and then 3, and ends with the whole
  // pattern used, so the result is true.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    // A '*' first matches the empty run; only later mismatches make it swallow characters.
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      // Restart just after the star, one text character further than the last try.
      p = star + 1;
      t = ++mark;
    } else {
      // With no '*' seen yet, the first mismatch is final.
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// "http://host:port" of an absolute http(s) address, or empty.
std::wstring origin_of(std::wstring_view uri) {
  auto scheme = uri.find(L"://");
  if (scheme == std::wstring_view::npos) return {};
  auto end = uri.find_first_of(L"/?#", scheme + 3);
  return lower(std::wstring(uri.substr(0, end)));
}

// Reads in 4 KiB pieces until the stream fails, answers with any success code other than S_OK, or
// returns no bytes. Bytes read before a failure are kept. A null stream gives empty content.
std::string read_all(IStream* stream) {
  std::string out;
  if (!stream) return out;
  char buffer[4096];
  for (;;) {
    ULONG got = 0;
    HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
    if (FAILED(hr)) break;
    out.append(buffer, got);
    if (hr != S_OK || got == 0) break;
  }
  return out;
}

}  // namespace

// The host only sees the request when some filter matches. A filter with context 0 matches every
// context; any other filter needs an equal context. The URI test is the ASCII-lowercased wildcard
// match. Without a match, done runs at once with an Outcome whose filtered and responded are
// false. With a match, WebResourceRequested is raised synchronously, and done runs either before
// this returns or, if a handler took a deferral, later from the message loop.
void load_resource(WebView* webview, std::wstring uri, std::wstring method, int context,
                   std::function<void(Outcome)> done) {
  bool filtered = false;
  {
    // The filter list is only read under the lock, and the lock is dropped before raise so host
    // handlers never run while it is held.
    Lock lock(state().mutex);
    for (const auto& filter : state().filters)
      filtered = filtered || ((filter.context == 0 || filter.context == context) &&
                              wildcard_match(lower(filter.uri), lower(uri)));
  }
  if (!filtered) return done(Outcome{});
  // Fresh Request and ResourceArgs objects carry the address, method and context; handlers read
  // them and may put a Response on args.
  auto* request = make<Request>(Kind::request);
  request->uri = uri;
  request->method = std::move(method);
  auto* args = make<ResourceArgs>(Kind::resource_args);
  args->request = request;
  args->context = context;
  raise(webview, event::web_resource_requested, args, narrow(uri));
  // The continuation reads args->response only when it runs, so a response put by a handler that
  // deferred is still seen.
  after_deferrals(args->deferrable, [args, done = std::move(done)] {
    Outcome outcome;
    outcome.filtered = true;
    if (Response* response = args->response) {
      outcome.responded = true;
      outcome.status = response->status;
      outcome.reason = response->reason;
      outcome.headers = response->headers;
      // The stream is read in full before the runtime drops its reference. Setting finished and
      // clearing in_use keeps the Response's own final Release from dropping the stream a second
      // time.
      outcome.content = read_all(response->content);
      response->finished = true;
      response->in_use = false;
      drop_stream(response);
    }
    done(std::move(outcome));
  });
}

namespace {

// The value of attribute `name` in one tag's text, or nothing.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // Every occurrence of name is tried. It counts only when a space, newline or tab comes before it
  // and '=' and a quote come right after it, so "data-src=" and "src = 'x'" are not taken.
  // Example: in <img alt='a' src="p.png" the "src" after a space yields p.png.
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    bool starts = at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\n' || tag[at - 1] == '\t');
    std::size_t eq = at + name.size();
    // A name at index 0 never counts, and a trailing "name=" with nothing after it is skipped.
    if (!starts || eq >= tag.size() || tag[eq] != '=' || eq + 1 >= tag.size()) continue;
    char quote = tag[eq + 1];
    if (quote != '"' && quote != '\'') continue;
    auto end = tag.find(quote, eq + 2);
    // An unclosed quote ends the search with no value; later occurrences are not tried.
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(eq + 2, end - eq - 2));
  }
  return std::nullopt;
}

// Same-origin subresources of a document: scripts, links and images.
std::vector<std::pair<std::wstring, int>> subresources(const std::wstring& document,
                                                       std::string_view html) {
  std::vector<std::pair<std::wstring, int>> out;
  std::wstring origin = origin_of(document);
  // With no '/' in the document address, npos + 1 wraps to 0, which makes folder empty.
  std::wstring folder = document.substr(0, document.find_last_of(L'/') + 1);
  for (std::size_t open = html.find('<'); open != std::string_view::npos;
       open = html.find('<', open + 1)) {
    auto close = html.find('>', open);
    if (close == std::string_view::npos) break;
    std::string_view tag = html.substr(open, close - open);
    std::optional<std::string> ref;
    int context = 0;
    if (tag.starts_with("<script")) {
      ref = attribute(tag, "src");
      context = 6;
    } else if (tag.starts_with("<link")) {
      ref = attribute(tag, "href");
      // A link counts as a stylesheet when "stylesheet" appears anywhere in its tag; any other
      // link keeps context 0.
      context = tag.find("stylesheet") != std::string_view::npos ? 2 : 0;
    } else if (tag.starts_with("<img")) {
      ref = attribute(tag, "src");
      context = 3;
    }
    if (!ref || ref->empty()) continue;
    std::wstring target = widen(*ref);
    // Scheme-relative addresses are never loaded.
    if (target.starts_with(L"//")) continue;
    if (target.find(L"://") == std::wstring::npos) {
      if (target.find(L':') != std::wstring::npos) continue;  // data:, javascript: …
      if (target.starts_with(L"./")) target = target.substr(2);
      target = target.starts_with(L"/") ? origin + target : folder + target;
    }
    // Entries keep the order of their tags, which is the order load_subresources fetches them in.
    // An address that appears twice is fetched twice.
    if (origin_of(target) == origin) out.emplace_back(target, context);
  }
  return out;
}

// A status of 0 stands for no response, whether no filter matched or no handler put a response.
json::Value loaded_entry(const std::wstring& uri, const Outcome& outcome) {
  json::Object entry;
  entry["uri"] = json::Value(narrow(uri));
  entry["status"] = json::Value(std::int64_t(outcome.responded ? outcome.status : 0));
  return entry;
}

using Loaded = std::shared_ptr<json::Array>;

// Loads the entries one at a time. Each next load starts from the previous load's done callback,
// so fetches follow the list order, and a deferred handler holds back everything after it. The
// shared list and the loaded array stay alive as long as a pending callback captures them. done
// runs once after the last entry, or at once for an empty list.
void load_subresources(WebView* webview,
                       std::shared_ptr<std::vector<std::pair<std::wstring, int>>> list,
                       std::size_t next, Loaded loaded, std::function<void()> done) {
  if (next >= list->size()) return done();
  auto [uri, context] = (*list)[next];
  load_resource(webview, uri, L"GET", context, [=, uri = uri](Outcome outcome) {
    loaded->push_back(loaded_entry(uri, outcome));
    load_subresources(webview, list, next + 1, loaded, done);
  });
}

// Each completion gets its own args object, carrying the same navigation id as the
// NavigationStarting args of this navigation.
void complete_navigation(WebView* webview, std::uint64_t id, bool success, int status) {
  auto* args = make<NavigationCompletedArgs>(Kind::navigation_completed_args);
  args->success = success;
  args->status = status;
  args->navigation = id;
  raise(webview, event::navigation_completed, args);
}

// Appends under the lock to the record the control channel's state read reports.
void record_navigation(const std::wstring& uri, bool user, bool cancelled,
                       const json::Array& loaded) {
  json::Object entry;
  entry["uri"] = json::Value(narrow(uri));
  entry["userInitiated"] = json::Value(user);
  entry["cancelled"] = json::Value(cancelled);
  entry["loaded"] = json::Value(loaded);
  Lock lock(state().mutex);
  state().navigations.emplace_back(std::move(entry));
}

}  // namespace

// The order is: a new navigation id, NavigationStarting raised synchronously, then either the
// cancelled path or the document load, its subresources and NavigationCompleted. done gets (true,
// empty) when cancelled and (false, the loaded list) otherwise; on the load path it may run later
// from the message loop if a handler deferred.
void navigate(WebView* webview, std::wstring uri, bool user, NavigationDone done) {
  auto* args = make<NavigationStartingArgs>(Kind::navigation_starting_args);
  args->uri = uri;
  args->user = user;
  {
    Lock lock(state().mutex);
    // Ids come from one process-wide counter that starts at 1, so 0 never names a document.
    args->navigation = state().next_navigation++;
  }
  raise(webview, event::navigation_starting, args, narrow(uri));
  // cancel is read only after every handler has run, so the last put_Cancel wins.
  if (args->cancel) {
    // A cancelled navigation leaves source, document and page_gone as they were.
    complete_navigation(webview, args->navigation, false, 14);  // OPERATION_CANCELED
    record_navigation(uri, user, true, {});
    return done(true, {});
  }
  {
    // The document counts as created before anything loads, so messages posted from here on carry
    // this navigation id even if the load then fails. Scripts are only counted in the log; they
    // are never run.
    Lock lock(state().mutex);
    webview->source = uri;
    webview->document = args->navigation;
    webview->page_gone = false;
    state().log.push_back(
        log_entry("Document.Created", std::to_string(state().scripts.size()) + " script(s)"));
  }
  auto loaded = std::make_shared<json::Array>();
  std::uint64_t id = args->navigation;
  // The top document loads with resource context 1 and, like any resource, only reaches the host
  // through a matching filter.
  load_resource(webview, uri, L"GET", 1, [=](Outcome outcome) {
    loaded->push_back(loaded_entry(uri, outcome));
    // Only a put response with status 200 to 299 succeeds: 204 passes, while 304 or an unfiltered
    // document fails, is completed with status 16 and has no subresources parsed.
    bool success = outcome.responded && outcome.status >= 200 && outcome.status < 300;
    auto list = std::make_shared<std::vector<std::pair<std::wstring, int>>>();
    if (success) *list = subresources(uri, outcome.content);
    load_subresources(webview, list, 0, loaded, [=] {
      complete_navigation(webview, id, success, success ? 0 : 16);
      record_navigation(uri, user, false, *loaded);
      done(false, *loaded);
    });
  });
}

namespace {

// ---------------------------------------------------------------- webview

HRESULT STDMETHODCALLTYPE wv_settings(WebView* self, void** out) {
  enter(self, "get_Settings");
  if (!out) return E_POINTER;
  hand_out(self->settings, out);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_source(WebView* self, LPWSTR* out) {
  enter(self, "get_Source");
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = co_string(self->source);
  return S_OK;
}

// Only logs and posts: NavigationStarting and everything after it run from the message loop after
// Navigate has returned, as a navigation the user did not start, whose result nobody waits for.
HRESULT STDMETHODCALLTYPE wv_navigate(WebView* self, LPCWSTR uri) {
  enter(self, "Navigate", narrow(uri));
  if (!uri) return E_POINTER;
  std::wstring target = uri;
  post([self, target] { navigate(self, target, false, [](bool, json::Array) {}); });
  return S_OK;
}

// Ids run "fake-script-1", "fake-script-2" and so on across the whole process. The completion is
// posted, so the host gets the id from its message loop after this returns; the extra reference
// keeps the sink alive until then.
HRESULT STDMETHODCALLTYPE wv_add_script(WebView* self, LPCWSTR script, IUnknown* sink) {
  enter(self, "AddScriptToExecuteOnDocumentCreated");
  if (!script) return E_POINTER;
  std::wstring id;
  {
    Lock lock(state().mutex);
    id = L"fake-script-" + std::to_wstring(state().next_script++);
    state().scripts.push_back({id, script});
  }
  if (sink) {
    sink->AddRef();
    post([sink, id] {
      log_call("Completed.AddScriptToExecuteOnDocumentCreated", narrow(id));
      invoke_completed_text(sink, S_OK, id.c_str());
      sink->Release();
    });
  }
  return S_OK;
}

// Removing an unknown id, or one already removed, still succeeds.
HRESULT STDMETHODCALLTYPE wv_remove_script(WebView* self, LPCWSTR id) {
  enter(self, "RemoveScriptToExecuteOnDocumentCreated", narrow(id));
  if (!id) return E_POINTER;
  Lock lock(state().mutex);
  std::erase_if(state().scripts, [&](const Script& s) { return s.id == id; });
  return S_OK;
}

// The script is only recorded for the state read, and its completion always reports the JSON text
// "null".
HRESULT STDMETHODCALLTYPE wv_execute_script(WebView* self, LPCWSTR script, IUnknown* sink) {
  enter(self, "ExecuteScript");
  if (!script) return E_POINTER;
  {
    Lock lock(state().mutex);
    state().executed.push_back(narrow(script));
  }
  if (sink) {
    sink->AddRef();
    post([sink] {
      log_call("Completed.ExecuteScript");
      invoke_completed_text(sink, S_OK, L"null");
      sink->Release();
    });
  }
  return S_OK;
}

// Every call counts as a reload, even when source is empty and the posted navigation goes to an
// empty address.
HRESULT STDMETHODCALLTYPE wv_reload(WebView* self) {
  enter(self, "Reload");
  std::wstring source;
  bool gone;
  {
    Lock lock(state().mutex);
    ++state().reloads;
    source = self->source;
    gone = self->page_gone;
  }
  auto reload = [self, source] { navigate(self, source, false, [](bool, json::Array) {}); };
  // After a page process failed, a new one starts first: what the loop runs
  // meanwhile still meets no document.
  if (gone)
    post([reload] { post(reload); });
  else
    post(reload);
  return S_OK;
}

// What the host posted, with the document it reached (0: none, it is lost).
void record_message(const WebView* to, const char* kind, std::string text) {
  Lock lock(state().mutex);
  // A page whose process failed gets document 0, whatever navigation it had last. notify_all wakes
  // a "messages" read that waits for new entries.
  state().messages.push_back({kind, std::move(text), to->page_gone ? 0 : to->document});
  state().changed.notify_all();
}

// narrow maps null to empty text, so the text can be made before the null check and the call is
// logged with an empty argument.
HRESULT STDMETHODCALLTYPE wv_post_json(WebView* self, LPCWSTR message) {
  std::string text = narrow(message);
  enter(self, "PostWebMessageAsJson", text);
  if (!message) return E_POINTER;
  // Text that does not parse is refused with E_INVALIDARG and is not recorded as a message; the
  // error keeps at most its first 200 bytes.
  if (!json::parse(text)) {
    record_error("PostWebMessageAsJson was given text that is not JSON: " + text.substr(0, 200));
    return E_INVALIDARG;
  }
  record_message(self, "json", std::move(text));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_post_string(WebView* self, LPCWSTR message) {
  enter(self, "PostWebMessageAsString");
  if (!message) return E_POINTER;
  record_message(self, "string", narrow(message));
  return S_OK;
}

// The fake runs inside the host's own process, so the browser process id it reports is the host's.
HRESULT STDMETHODCALLTYPE wv_process_id(WebView* self, std::uint32_t* out) {
  enter(self, "get_BrowserProcessId");
  if (!out) return E_POINTER;
  *out = GetCurrentProcessId();
  return S_OK;
}

// Adding the same filter twice keeps two entries; matching treats them as one.
HRESULT STDMETHODCALLTYPE wv_add_filter(WebView* self, LPCWSTR uri, int context) {
  enter(self, "AddWebResourceRequestedFilter", narrow(uri) + " " + std::to_string(context));
  if (!uri) return E_POINTER;
  Lock lock(state().mutex);
  state().filters.push_back({uri, context});
  return S_OK;
}

// Removal needs the exact URI text, case included, and the same context, and it removes every
// equal entry.
HRESULT STDMETHODCALLTYPE wv_remove_filter(WebView* self, LPCWSTR uri, int context) {
  enter(self, "RemoveWebResourceRequestedFilter", narrow(uri) + " " + std::to_string(context));
  if (!uri) return E_POINTER;
  Lock lock(state().mutex);
  std::erase_if(state().filters,
                [&](const Filter& f) { return f.uri == uri && f.context == context; });
  return S_OK;
}

HRESULT STDMETHODCALLTYPE wv_environment(WebView* self, void** out) {
  enter(self, "get_Environment");
  if (!out) return E_POINTER;
  hand_out(self->environment, out);
  return S_OK;
}
// ---------------------------------------------------------------- settings

template <int I>
HRESULT STDMETHODCALLTYPE get_setting(Settings* self, BOOL* out) {
  enter(self, (std::string("get_") + SETTING_NAMES[I]).c_str());
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = self->values[I];
  return S_OK;
}

template <int I>
HRESULT STDMETHODCALLTYPE put_setting(Settings* self, BOOL value) {
  // The value is stored as given: a nonzero BOOL other than TRUE is kept as it is, and the log
  // shows it as "true".
  enter(self, (std::string("put_") + SETTING_NAMES[I]).c_str(), value ? "true" : "false");
  Lock lock(state().mutex);
  self->values[I] = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE get_user_agent(Settings* self, LPWSTR* out) {
  enter(self, "get_UserAgent");
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = co_string(self->user_agent);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE put_user_agent(Settings* self, LPCWSTR value) {
  enter(self, "put_UserAgent", narrow(value));
  if (!value) return E_POINTER;
  Lock lock(state().mutex);
  self->user_agent = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE get_accelerator_keys(Settings* self, BOOL* out) {
  enter(self, "get_AreBrowserAcceleratorKeysEnabled");
  if (!out) return E_POINTER;
  Lock lock(state().mutex);
  *out = self->accelerator_keys;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE put_accelerator_keys(Settings* self, BOOL value) {
  enter(self, "put_AreBrowserAcceleratorKeysEnabled", value ? "true" : "false");
  Lock lock(state().mutex);
  self->accelerator_keys = value;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE get_non_client(Settings* self, BOOL* out) {
  enter(self, "get_IsNonClientRegionSupportEnabled");
  if (!out) return E_POINTER;
  *out = self->non_client_region;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE put_non_client(Settings* self, BOOL value) {
  enter(self, "put_IsNonClientRegionSupportEnabled", value ? "true" : "false");
  Lock lock(state().mutex);
  self->non_client_region = value;
  return S_OK;
}

template <std::size_t... I>
std::vector<Method> setting_methods(std::index_sequence<I...>) {
  // Expands to a getter at slot 3 + 2I and a setter at slot 4 + 2I for each name: I = 0 takes
  // slots 3 and 4, and N names fill slots 3 through 2N + 2.
  return {method(3 + 2 * I, &get_setting<int(I)>)..., method(4 + 2 * I, &put_setting<int(I)>)...};
}

}  // namespace

// Built once, on first use, and shared afterwards. Its listed methods are joined with the methods
// event_methods makes for the listed events.
const Interface& webview_interface() {
  using namespace event;
  static const Interface table{
      "WebView",
      102,
      {guid("76ECEACB-0462-4D94-AC83-423A6793775E"), guid("9E8F0CF8-E670-4B5E-B2BC-73E061E3184C"),
       guid("A0D6DF20-3B92-416D-AA0C-437A9C727857"), IID_WEBVIEW11},
      join({{method(3, &wv_settings), method(4, &wv_source), method(5, &wv_navigate),
             method(27, &wv_add_script), method(28, &wv_remove_script),
             method(29, &wv_execute_script), method(31, &wv_reload), method(32, &wv_post_json),
             method(33, &wv_post_string), method(37, &wv_process_id), method(57, &wv_add_filter),
             method(58, &wv_remove_filter), method(67, &wv_environment)},
            event_methods<
                navigation_starting, content_loading, source_changed, history_changed,
                navigation_completed, frame_navigation_starting, frame_navigation_completed,
                script_dialog_opening, permission_requested, process_failed, web_message_received,
                new_window_requested, document_title_changed, contains_full_screen_element_changed,
                web_resource_requested, window_close_requested, web_resource_response_received,
                dom_content_loaded, context_menu_requested>()})};
  return table;
}

// The per-flag getters and setters come first, then the user agent, accelerator key and non-client
// region methods at their fixed slots 21 to 24, 37 and 38.
const Interface& settings_interface() {
  static const Interface table{
      "Settings",
      39,
      {guid("E562E4F0-D7FA-43AC-8D71-C05150499F00"), IID_SETTINGS3, IID_SETTINGS9},
      join({setting_methods(std::make_index_sequence<std::size(SETTING_NAMES)>()),
            {method(21, &get_user_agent), method(22, &put_user_agent),
             method(23, &get_accelerator_keys), method(24, &put_accelerator_keys),
             method(37, &get_non_client), method(38, &put_non_client)}})};
  return table;
}

}  // namespace fake
