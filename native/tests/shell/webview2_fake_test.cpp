// The fake WebView2 runtime driven by slot number as a host drives it: the
// host contract suites trust what it reports, so what it reports is shown here.

#include <winsock2.h>

// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include <shlwapi.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "webview2_test_support.hpp"

namespace qn::wv2test {
namespace {

using CreateEnvironment = HRESULT(__stdcall*)(bool, int, PCWSTR, IUnknown*, IUnknown*);

// Slots (webview, environment, settings …) used below.
enum : int {
  // Slot numbers passed to call_slot; each counts within the interface it is used on, which is why
  // values repeat: 3 is CreateCoreWebView2Controller on the environment but the settings getter on
  // the webview. Prefixes name the object: ENV environment, CTL controller, WV webview, SET
  // settings, MENU the context-menu event's arguments, TARGET its target, ITEMS and ITEM the
  // menu's collection and its items.
  ENV_CREATE_CONTROLLER = 3,
  ENV_CREATE_RESPONSE = 4,
  ENV_BROWSER_VERSION = 5,
  CTL_CLOSE = 24,
  CTL_WEBVIEW = 25,
  WV_SETTINGS = 3,
  WV_SOURCE = 4,
  WV_NAVIGATE = 5,
  WV_ADD_NAVIGATION_STARTING = 7,
  WV_REMOVE_NAVIGATION_STARTING = 8,
  WV_CAPTURE_PREVIEW = 30,
  WV_RELOAD = 31,
  WV_POST_JSON = 32,
  WV_ADD_MESSAGE = 34,
  WV_ADD_NEW_WINDOW = 44,
  WV_ADD_RESOURCE = 55,
  WV_ADD_FILTER = 57,
  SET_STATUS_BAR = 10,
  SET_DEVTOOLS = 12,
  SET_CONTEXT_MENUS = 14,
  SET_ACCELERATOR_KEYS = 24,
  // Used on the interface obtained with WEBVIEW11, not on the plain webview.
  WV11_ADD_CONTEXT_MENU = 100,
  MENU_ITEMS = 3,
  MENU_TARGET = 4,
  MENU_PUT_HANDLED = 8,
  TARGET_EDITABLE = 4,
  ITEMS_COUNT = 3,
  ITEMS_AT = 4,
  ITEMS_REMOVE = 5,
  ITEM_NAME = 3,
  ITEM_KIND = 8,
};

// Interface identifiers handed to slot 0, the COM QueryInterface slot, to ask an object for a
// further interface.
const GUID SETTINGS3 = guid(L"{FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}");
const GUID SETTINGS9 = guid(L"{0528A73B-E92D-49F4-927A-E547DDDAA37D}");
const GUID WEBVIEW11 = guid(L"{0BE78E56-C193-4051-B943-23B460C08BDB}");

std::string narrow(const wchar_t* text) {
  std::string out;
  // Each wide character is cut to its low byte, so only ASCII text comes back unchanged; a null
  // pointer gives an empty string.
  for (; text && *text; ++text) out += char(*text);
  return out;
}

// Object numbers depend on what ran before in the process.
std::string without_ids(std::string text) {
  // After each '#', the digits that follow are erased: "Settings #12 was released" becomes
  // "Settings # was released", matching the expected error texts.
  for (std::size_t at = text.find('#'); at != std::string::npos; at = text.find('#', at + 1))
    while (at + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[at + 1])))
      text.erase(at + 1, 1);
  return text;
}

std::string take(LPWSTR text) {
  std::string out = narrow(text);
  // The callee allocated the string with the COM task allocator and the caller owns it, so it is
  // freed once copied.
  CoTaskMemFree(text);
  return out;
}

// A session as a host sets it up: environment, controller on a message-only
// window, webview. Everything it holds is released at the end, and the fake
// must then report no object still referenced and no error.
class FakeRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM in a single-threaded apartment on the test thread.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // LOAD_WITH_ALTERED_SEARCH_PATH makes Windows look for the DLL's own dependencies in its
    // folder first.
    module_ = LoadLibraryExW(fake_dll_in_tree().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module_, nullptr) << "the fake runtime DLL does not load";
    // The detour through a plain function pointer type lets the FARPROC become the creation
    // signature without a direct cast between unrelated function types.
    create_ = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void (*)()>(
        GetProcAddress(module_, "CreateWebViewEnvironmentWithOptionsInternal")));
    ASSERT_NE(create_, nullptr);
  }

  void TearDown() override {
    // Release order: the host's extra references, then the controller is closed before its own
    // reference goes, then the environment; the fake's leak check below runs only after all of
    // them.
    for (void* held : held_) release(held);
    if (controller_) call_slot(controller_, CTL_CLOSE);
    if (controller_) release(controller_);
    if (environment_) release(environment_);
    controller_ = environment_ = nullptr;
    // With expect_clean_ set, any recorded fake error or any object still live fails the test, and
    // the live list is printed.
    if (!expect_clean_) return;
    EXPECT_EQ(fake_errors(), "");
    EXPECT_EQ(count(at(control(R"({"op":"objects"})"), "live")), 0u)
        << text(control(R"({"op":"objects"})"));
  }

  // The environment as its completion delivers it, or the completion's result.
  HRESULT create_environment(HRESULT* completed = nullptr) {
    // inside_call stays true until create_ returns, so a completion run synchronously inside the
    // call is flagged.
    bool done = false, inside_call = true;
    HRESULT result = E_PENDING;
    DWORD thread = 0;
    auto* handler = CompletedHandler::make([&](HRESULT hr, void* environment) {
      EXPECT_FALSE(inside_call) << "the completion ran inside the creation call";
      thread = GetCurrentThreadId();
      result = hr;
      // COM arguments are only borrowed for the call, so the test takes a reference of its own,
      // released in TearDown.
      if (environment) add_ref(environment_ = environment);
      done = true;
      return S_OK;
    });
    // The first three arguments show up in the fake's state as checkRunningInstance, runtimeType
    // and userDataFolder.
    HRESULT hr = create_(true, 0, L"C:\\data", nullptr, reinterpret_cast<IUnknown*>(handler));
    inside_call = false;
    release(handler);
    // A failing creation call delivers no completion, so nothing is awaited and *completed keeps
    // the caller's value.
    if (FAILED(hr)) return hr;
    EXPECT_TRUE(pump_until([&] { return done; }))
        << "waited 120 s for the environment's completion";
    // The completion must run on the creating thread.
    EXPECT_EQ(thread, GetCurrentThreadId());
    if (completed) *completed = result;
    return hr;
  }

  HRESULT create_controller() {
    bool done = false, inside_call = true;
    HRESULT result = E_PENDING;
    auto* handler = CompletedHandler::make([&](HRESULT hr, void* controller) {
      EXPECT_FALSE(inside_call) << "the completion ran inside CreateCoreWebView2Controller";
      result = hr;
      if (controller) add_ref(controller_ = controller);
      done = true;
      return S_OK;
    });
    // Unlike create_environment, this returns the completion's result, or the call's if the call
    // itself failed.
    HRESULT hr = call_slot(environment_, ENV_CREATE_CONTROLLER, message_window(), handler);
    inside_call = false;
    release(handler);
    if (FAILED(hr)) return hr;
    EXPECT_TRUE(pump_until([&] { return done; })) << "waited 120 s for the controller's completion";
    return result;
  }

  void open() {
    ASSERT_EQ(create_environment(), S_OK);
    ASSERT_NE(environment_, nullptr);
    ASSERT_EQ(create_controller(), S_OK);
    // held_ takes the webview, so TearDown releases it before closing the controller.
    ASSERT_EQ(call_slot(controller_, CTL_WEBVIEW, &webview_), S_OK);
    held_.push_back(webview_);
  }

  // Registers an event handler (add_* at `slot`); the fake holds it.
  void on(int slot, EventHandler::Fn fn) {
    auto* handler = EventHandler::make(std::move(fn));
    // The token is discarded, so a handler added this way stays until the controller closes.
    std::int64_t token = 0;
    ASSERT_EQ(call_slot(webview_, slot, handler, &token), S_OK);
    // The fake keeps its own reference; the test's one goes now.
    release(handler);
  }

  // Answers every request from `files` (path → content type, body), else 404.
  void serve(std::map<std::string, std::pair<std::string, std::string>> files) {
    // files is copied into the handler, so the map lives as long as the fake holds the handler.
    on(WV_ADD_RESOURCE, [this, files](void*, void* args) {
      void* request = nullptr;
      // Slot 3 of the event's arguments gives the request, and slot 3 of the request gives its
      // URI.
      call_slot(args, 3, &request);
      LPWSTR uri = nullptr;
      call_slot(request, 3, &uri);
      std::string path = take(uri).substr(std::string("http://app.localhost").size());
      release(request);
      auto found = files.find(path);
      std::string body = found == files.end() ? "" : found->second.second;
      // A missing path gets status 404, an empty body and no headers; a found one gets a
      // Content-Type line built from its type.
      std::wstring headers = found == files.end() ? L"" : L"Content-Type: ";
      if (found != files.end())
        for (char c : found->second.first) headers += wchar_t(c);
      IStream* stream =
          SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size()));
      void* response = nullptr;
      call_slot(environment_, ENV_CREATE_RESPONSE, stream, found == files.end() ? 404 : 200,
                found == files.end() ? L"Not Found" : L"OK", headers.c_str(), &response);
      // The response now refers to the stream, so the test's own reference is dropped.
      stream->Release();
      // Slot 5 hands the response to the arguments.
      call_slot(args, 5, response);
      release(response);
      return S_OK;
    });
    // Only URIs matching this filter reach the handler.
    ASSERT_EQ(call_slot(webview_, WV_ADD_FILTER, L"http://app.localhost/*", 0), S_OK);
  }

  HMODULE module_ = nullptr;
  CreateEnvironment create_ = nullptr;
  void* environment_ = nullptr;
  void* controller_ = nullptr;
  void* webview_ = nullptr;
  std::vector<void*> held_;
  bool expect_clean_ = true;
};

TEST_F(FakeRuntime, CompletionsArePostedToTheCreatingThread) {
  open();
  auto state = control(R"({"op":"state"})");
  // The arguments given to create_ come back from the fake: true, 0 and C:\data.
  EXPECT_TRUE(flag(at(state, "created")));
  EXPECT_TRUE(flag(at(state, "checkRunningInstance")));
  EXPECT_EQ(number(at(state, "runtimeType")), 0);
  EXPECT_EQ(text(at(state, "userDataFolder")), "C:\\data");
  LPWSTR version = nullptr;
  ASSERT_EQ(call_slot(environment_, ENV_BROWSER_VERSION, &version), S_OK);
  EXPECT_EQ(take(version), FAKE_WEBVIEW2_VERSION);
  // The order of the calls and completions, as a host reads it.
  std::vector<std::string> calls;
  const json::Value log = control(R"({"op":"log"})");
  for (const auto& entry : *at(log, "calls").as_array()) calls.push_back(text(at(entry, "call")));
  // Each completion is logged before the next call, so the host waited for it.
  std::vector<std::string> expected = {"CreateWebViewEnvironmentWithOptionsInternal",
                                       "Completed.Environment",
                                       "Environment.CreateCoreWebView2Controller",
                                       "Completed.Controller",
                                       "Controller.get_CoreWebView2",
                                       "Environment.BrowserVersionString"};
  EXPECT_EQ(calls, expected);
}

TEST_F(FakeRuntime, ResourcesAreAnsweredFromTheHostsStreamsAndFiltersDecide) {
  open();
  serve({{"/app.js", {"text/javascript", "console.log('é');"}}});
  struct Case {
    const char* uri;
    bool filtered;
    int status;
    const char* type;
    const char* body;
  };
  // A served file, a missing one on the filtered origin, and a URI of another origin that no
  // filter matches, which gets no response at all.
  for (auto c :
       {Case{"http://app.localhost/app.js", true, 200, "text/javascript", "console.log('é');"},
        Case{"http://app.localhost/missing.css", true, 404, "", ""},
        Case{"http://other.localhost/app.js", false, 0, "", ""}}) {
    // The URI is spliced into the JSON text; context 6 still matches the filter added with 0.
    auto reply = control(std::string(R"({"op":"request","context":6,"uri":")") + c.uri + "\"}");
    ASSERT_TRUE(flag(at(reply, "ok"))) << text(reply);
    EXPECT_EQ(flag(at(reply, "filtered")), c.filtered) << c.uri;
    const auto& response = at(reply, "response");
    if (!c.filtered) {
      EXPECT_TRUE(response.is_null()) << c.uri;
      continue;
    }
    EXPECT_EQ(number(at(response, "status")), c.status) << c.uri;
    EXPECT_EQ(text(at(response, "contentType")), c.type) << c.uri;
    EXPECT_EQ(base64_decode(text(at(response, "content"))), c.body) << c.uri;
  }
}

TEST_F(FakeRuntime, ADeferredResponseIsTakenWhenTheDeferralCompletes) {
  open();
  on(WV_ADD_RESOURCE, [this](void*, void* args) {
    void* deferral = nullptr;
    // Slot 6 gives a deferral; add_ref keeps the arguments alive past the handler's return, since
    // the task uses them later.
    call_slot(args, 6, &deferral);
    add_ref(args);
    post_task([this, args, deferral] {
      IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>("late"), 4);
      void* response = nullptr;
      call_slot(environment_, ENV_CREATE_RESPONSE, stream, 200, L"OK", L"Content-Type: text/plain",
                &response);
      stream->Release();
      call_slot(args, 5, response);
      release(response);
      release(args);
      // The deferral completes after the response is set; the request's reply carries "late", so
      // the fake's request waits for this.
      call_slot(deferral, 3);
      release(deferral);
    });
    return S_OK;
  });
  call_slot(webview_, WV_ADD_FILTER, L"http://app.localhost/*", 0);
  auto reply = control(R"({"op":"request","uri":"http://app.localhost/x"})");
  EXPECT_EQ(base64_decode(text(at(at(reply, "response"), "content"))), "late") << text(reply);
}

TEST_F(FakeRuntime, NavigationLoadsTheDocumentAndItsSameOriginSubresources) {
  open();
  // The page links a cross-origin preconnect, a relative stylesheet that is not served and a
  // script that is.
  serve({{"/index.html",
          {"text/html",
           "<html><head><link rel=\"preconnect\" href=\"https://fonts.example\" />"
           "<link rel=\"stylesheet\" href=\"./styles.css\" /></head>"
           "<body><script src=\"/app.js\"></script></body></html>"}},
         {"/app.js", {"text/javascript", "1"}}});
  on(WV_ADD_NAVIGATION_STARTING, [](void*, void* args) {
    LPWSTR uri = nullptr;
    call_slot(args, 3, &uri);
    // rfind at position 0 is a prefix test: any URI not starting with the app's origin is
    // cancelled through slot 8.
    bool away = take(uri).rfind("http://app.localhost/", 0) != 0;
    return call_slot(args, 8, BOOL(away));
  });
  auto reply = control(R"({"op":"navigate","uri":"http://app.localhost/index.html"})");
  EXPECT_FALSE(flag(at(reply, "cancelled"))) << text(reply);
  // Loaded in document order with the preconnect left out, and ./styles.css resolved against the
  // page to a 404.
  EXPECT_EQ(text(at(reply, "loaded")), R"([{"status":200,"uri":"http://app.localhost/index.html"},)"
                                       R"({"status":404,"uri":"http://app.localhost/styles.css"},)"
                                       R"({"status":200,"uri":"http://app.localhost/app.js"}])");
  // A cancelled navigation leaves Source at the last page.
  reply = control(R"({"op":"navigate","uri":"https://example.invalid/"})");
  EXPECT_TRUE(flag(at(reply, "cancelled"))) << text(reply);
  LPWSTR source = nullptr;
  call_slot(webview_, WV_SOURCE, &source);
  EXPECT_EQ(take(source), "http://app.localhost/index.html");
}

TEST_F(FakeRuntime, TheHostsOwnNavigationRunsLaterFromTheLoop) {
  open();
  serve({{"/index.html", {"text/html", "<p>hi</p>"}}});
  ASSERT_EQ(call_slot(webview_, WV_NAVIGATE, L"http://app.localhost/index.html"), S_OK);
  // Navigate returns before any navigation is counted; it runs only when the loop is pumped.
  EXPECT_EQ(count(at(control(R"({"op":"state"})"), "navigations")), 0u)
      << "the navigation ran inside Navigate";
  EXPECT_TRUE(pump_until([] {
    return count(at(control(R"({"op":"state"})"), "navigations")) == 1;
  })) << "waited 120 s for the navigation to run";
}

TEST_F(FakeRuntime, WebMessagesCarryTheirSourceAndTheirValue) {
  open();
  struct Seen {
    std::string source, json, string;
    HRESULT string_result = S_OK;
  } seen;
  on(WV_ADD_MESSAGE, [&](void*, void* args) {
    LPWSTR value = nullptr;
    call_slot(args, 3, &value);
    seen.source = take(value);
    call_slot(args, 4, &value);
    seen.json = take(value);
    // Reset, so a failing string getter leaves the pointer null and take gives an empty string
    // rather than the previous value.
    value = nullptr;
    seen.string_result = call_slot(args, 5, &value);
    seen.string = take(value);
    return S_OK;
  });
  struct Case {
    const char* request;
    const char* source;
    const char* json;
    HRESULT string_result;
    const char* string;
  };
  // An object message has no string form and gets E_INVALIDARG, with its JSON keys in sorted
  // order, {"cmd":"x","id":1}. A string message is the JSON "hi" with quotes, and plain hi as a
  // string.
  for (auto c :
       {Case{R"({"op":"post","source":"http://a.localhost/","message":{"id":1,"cmd":"x"}})",
             "http://a.localhost/", R"({"cmd":"x","id":1})", E_INVALIDARG, ""},
        Case{R"({"op":"post","source":"https://b.example/","string":"hi"})", "https://b.example/",
             R"("hi")", S_OK, "hi"}}) {
    auto reply = control(c.request);
    EXPECT_EQ(number(at(reply, "handlers")), 1) << text(reply);
    EXPECT_EQ(seen.source, c.source);
    EXPECT_EQ(seen.json, c.json);
    EXPECT_EQ(seen.string_result, c.string_result);
    EXPECT_EQ(seen.string, c.string);
  }
  // With web messages off, the page's messages reach nobody.
  void* settings = nullptr;
  call_slot(webview_, WV_SETTINGS, &settings);
  // Slot 6 of the settings turns web messages off.
  call_slot(settings, 6, FALSE);
  release(settings);
  EXPECT_EQ(number(at(control(R"({"op":"post","message":1})"), "handlers")), 0);
}

TEST_F(FakeRuntime, HostMessagesAreRecordedAndMustBeJson) {
  open();
  EXPECT_EQ(call_slot(webview_, WV_POST_JSON, L"{\"id\":1,\"ok\":true}"), S_OK);
  // Text that is not JSON is refused and recorded as a fake error.
  EXPECT_EQ(call_slot(webview_, WV_POST_JSON, L"{broken"), E_INVALIDARG);
  auto messages = at(control(R"({"op":"messages","since":0})"), "messages");
  EXPECT_EQ(text(messages), R"([{"document":0,"kind":"json","text":"{\"id\":1,\"ok\":true}"}])")
      << "no document has been loaded: the message reached none";
  EXPECT_NE(fake_errors().find("not JSON"), std::string::npos);
  // Clears the error provoked above, which TearDown would otherwise count as a failure.
  control(R"({"op":"reset"})");
}

TEST_F(FakeRuntime, NewWindowsArePopupsUnlessTheHostHandlesThem) {
  open();
  // With no handler, a new window opens as a popup.
  EXPECT_TRUE(flag(at(control(R"({"op":"new_window","uri":"https://x.example/"})"), "popup")));
  on(WV_ADD_NEW_WINDOW, [](void*, void* args) {
    LPWSTR uri = nullptr;
    call_slot(args, 3, &uri);
    // Slot 6 marks the request handled; URIs containing "later" take a deferral from slot 9 and
    // mark it from a posted task.
    if (take(uri).find("later") == std::string::npos) return call_slot(args, 6, TRUE);
    // Decided later: the outcome waits for the deferral.
    void* deferral = nullptr;
    call_slot(args, 9, &deferral);
    add_ref(args);
    post_task([args, deferral] {
      call_slot(args, 6, TRUE);
      release(args);
      call_slot(deferral, 3);
      release(deferral);
    });
    return S_OK;
  });
  for (const char* uri : {"https://x.example/", "https://x.example/later"}) {
    auto reply = control(std::string(R"({"op":"new_window","uri":")") + uri + "\"}");
    // Both count as handled, so the fake's reply waits for the deferral.
    EXPECT_TRUE(flag(at(reply, "handled"))) << uri << " " << text(reply);
    EXPECT_FALSE(flag(at(reply, "popup"))) << uri;
  }
}

TEST_F(FakeRuntime, SettingsAreRecordedByName) {
  open();
  void* settings = nullptr;
  ASSERT_EQ(call_slot(webview_, WV_SETTINGS, &settings), S_OK);
  call_slot(settings, SET_DEVTOOLS, FALSE);
  call_slot(settings, SET_STATUS_BAR, FALSE);
  call_slot(settings, SET_CONTEXT_MENUS, FALSE);
  void* settings9 = nullptr;
  // Slot 0 with SETTINGS9 asks the settings for that further interface; slot 38 of it is set TRUE,
  // and the state then reports nonClientRegionSupport.
  ASSERT_EQ(call_slot(settings, 0, &SETTINGS9, &settings9), S_OK);
  call_slot(settings9, 38, TRUE);
  release(settings9);
  void* settings3 = nullptr;
  ASSERT_EQ(call_slot(settings, 0, &SETTINGS3, &settings3), S_OK);
  call_slot(settings3, SET_ACCELERATOR_KEYS, FALSE);
  release(settings3);
  release(settings);
  auto state = control(R"({"op":"state"})");
  // Names in sorted order; the four turned off read false, and every other setting keeps true.
  EXPECT_EQ(
      text(at(state, "settings")),
      R"({"AreBrowserAcceleratorKeysEnabled":false,)"
      R"("AreDefaultContextMenusEnabled":false,"AreDefaultScriptDialogsEnabled":true,)"
      R"("AreDevToolsEnabled":false,"AreHostObjectsAllowed":true,)"
      R"("IsBuiltInErrorPageEnabled":true,"IsScriptEnabled":true,)"
      R"("IsStatusBarEnabled":false,"IsWebMessageEnabled":true,"IsZoomControlEnabled":true})");
  EXPECT_TRUE(flag(at(state, "nonClientRegionSupport")));
}

TEST_F(FakeRuntime, MisuseIsRecordedNotCrashed) {
  open();
  struct Case {
    const char* what;
    std::function<void(void* webview)> misuse;
    const char* error;
  };
  // Each case misuses the objects one way and names the text the fake's errors must contain once
  // object numbers are stripped.
  const Case cases[] = {
      {"a slot the fake does not expect", [](void* w) { call_slot(w, WV_CAPTURE_PREVIEW); },
       "slot 30 of WebView # was called; the fake does not expect it"},
      {"a slot beyond the interface",
       [](void* w) {
         void* settings = nullptr;
         call_slot(w, WV_SETTINGS, &settings);
         // 40 is past the last settings slot, 38.
         call_slot(settings, 40);
         release(settings);
       },
       "slot 40 of Settings # was called, beyond its last slot 38"},
      {"a call from another thread",
       [](void* w) {
         // Joined at once, so the call from the other thread is over before the errors are read.
         std::thread([w] {
           LPWSTR source = nullptr;
           call_slot(w, WV_SOURCE, &source);
           CoTaskMemFree(source);
         }).join();
       },
       "WebView.get_Source was called on thread"},
      {"a release too many",
       [](void* w) {
         void* settings = nullptr;
         call_slot(w, WV_SETTINGS, &settings);
         release(settings);
         release(settings);
       },
       "Settings # was released once more than the host referenced it"},
      {"a call after the last release",
       [](void* w) {
         void* settings = nullptr;
         call_slot(w, WV_SETTINGS, &settings);
         release(settings);
         BOOL value;
         // Slot 3 of the settings is get_IsScriptEnabled, called here on an object already
         // released.
         call_slot(settings, 3, &value);
       },
       "Settings.get_IsScriptEnabled was called on Settings # after the host released it"},
  };
  for (const auto& c : cases) {
    // Reset before each case, so one case's error is not read as another's.
    control(R"({"op":"reset"})");
    c.misuse(webview_);
    EXPECT_NE(without_ids(fake_errors()).find(c.error), std::string::npos)
        << c.what << ": " << fake_errors();
  }
  // Clears the last case's error before TearDown checks.
  control(R"({"op":"reset"})");
}

TEST_F(FakeRuntime, ObjectsTheHostStillHoldsAreListed) {
  open();
  void* settings = nullptr;
  call_slot(webview_, WV_SETTINGS, &settings);
  auto live = text(at(control(R"({"op":"objects"})"), "live"));
  // While the test holds the settings, the live list shows one reference to them.
  EXPECT_NE(live.find(R"("refs":1,"type":"Settings"})"), std::string::npos) << live;
  release(settings);
  live = text(at(control(R"({"op":"objects"})"), "live"));
  EXPECT_EQ(live.find("Settings"), std::string::npos) << live;
}

TEST_F(FakeRuntime, AResponseStreamTheHostKeepsIsReported) {
  open();
  IStream* kept = nullptr;
  on(WV_ADD_RESOURCE, [&](void*, void* args) {
    // The stream stays in kept, so the host still holds a reference when the fake releases its
    // own.
    kept = SHCreateMemStream(reinterpret_cast<const BYTE*>("x"), 1);
    void* response = nullptr;
    call_slot(environment_, ENV_CREATE_RESPONSE, kept, 200, L"OK", L"", &response);
    call_slot(args, 5, response);  // the host's own reference to the stream stays
    release(response);
    return S_OK;
  });
  call_slot(webview_, WV_ADD_FILTER, L"http://app.localhost/*", 0);
  control(R"({"op":"request","uri":"http://app.localhost/x"})");
  // The fake reports the reference the host still keeps.
  EXPECT_NE(fake_errors().find("keeps 1 reference(s) after the runtime released it"),
            std::string::npos)
      << fake_errors();
  // Released only after the check; the error is then reset for TearDown.
  kept->Release();
  control(R"({"op":"reset"})");
}

struct Switch {
  const char* name;
  const char* value;
  // Expected results of the creation call, the environment's completion and the controller step;
  // E_PENDING marks a step that is not reached.
  HRESULT create, environment, controller;
};

class FakeRuntimeSwitches : public FakeRuntime, public ::testing::WithParamInterface<Switch> {};

TEST_P(FakeRuntimeSwitches, FailAtTheirStep) {
  const Switch& s = GetParam();
  // Set before creation, so the fake sees the switch from its first call.
  SetEnvironmentVariableA(s.name, s.value);
  HRESULT completed = E_PENDING;
  EXPECT_EQ(create_environment(&completed), s.create);
  // Only a creation call that succeeded delivers a completion to compare.
  if (SUCCEEDED(s.create)) {
    EXPECT_EQ(completed, s.environment);
  }
  // The controller step runs only if the completion delivered an environment.
  if (environment_) {
    EXPECT_EQ(create_controller(), s.controller);
  }
  // Cleared, so later tests in the process run without the switch.
  SetEnvironmentVariableA(s.name, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Each, FakeRuntimeSwitches,
    ::testing::Values(Switch{"QN_FAKE_WEBVIEW2_FAIL", "export", E_FAIL, E_PENDING, E_PENDING},
                      Switch{"QN_FAKE_WEBVIEW2_FAIL", "environment", S_OK,
                             HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), E_PENDING},
                      Switch{"QN_FAKE_WEBVIEW2_FAIL", "controller", S_OK, S_OK,
                             HRESULT_FROM_WIN32(ERROR_INVALID_STATE)}),
    [](const auto& info) { return std::string(info.param.value); });

// The names of the menu items still in a context menu's collection.
std::vector<std::string> menu_names(void* items) {
  std::vector<std::string> names;
  UINT32 count = 0;
  // The items are read by index up to count; each item's kind must be 3 for the separator and 0
  // for any other.
  call_slot(items, ITEMS_COUNT, &count);
  for (UINT32 i = 0; i < count; ++i) {
    void* item = nullptr;
    call_slot(items, ITEMS_AT, i, &item);
    LPWSTR name = nullptr;
    call_slot(item, ITEM_NAME, &name);
    int kind = -1;
    call_slot(item, ITEM_KIND, &kind);
    std::string text = take(name);
    EXPECT_EQ(kind, text == "separator" ? 3 : 0) << text;
    names.push_back(text);
    // Each item got from the collection is released.
    release(item);
  }
  return names;
}

TEST_F(FakeRuntime, AContextMenuShowsWhatItsHandlersLeaveUnlessHandled) {
  open();
  const std::string request =
      R"({"op":"context_menu","editable":true,"items":["cut","separator","print"]})";
  auto reply = control(request);
  // With no handler, the runtime shows its own items unchanged.
  EXPECT_EQ(number(at(reply, "handlers")), 0);
  EXPECT_EQ(text(at(reply, "shown")), R"(["cut","separator","print"])") << "the runtime's own menu";
  void* webview11 = nullptr;
  // The context-menu event is added on the WEBVIEW11 interface, got through slot 0.
  ASSERT_EQ(call_slot(webview_, 0, &WEBVIEW11, &webview11), S_OK);
  std::vector<std::string> seen;
  BOOL editable = FALSE;
  auto* handler = EventHandler::make([&](void*, void* args) {
    void* target = nullptr;
    call_slot(args, MENU_TARGET, &target);
    call_slot(target, TARGET_EDITABLE, &editable);
    release(target);
    void* items = nullptr;
    call_slot(args, MENU_ITEMS, &items);
    seen = menu_names(items);
    if (editable) {
      // Highest index first, so index 1 still names the separator after print is gone: cut,
      // separator, print leaves cut.
      call_slot(items, ITEMS_REMOVE, UINT32(2));
      call_slot(items, ITEMS_REMOVE, UINT32(1));
    } else {
      // Handled with no menu of the host's, so nothing is shown.
      call_slot(args, MENU_PUT_HANDLED, TRUE);
    }
    release(items);
    return S_OK;
  });
  std::int64_t token = 0;
  ASSERT_EQ(call_slot(webview11, WV11_ADD_CONTEXT_MENU, handler, &token), S_OK);
  release(handler);
  release(webview11);
  reply = control(request);
  EXPECT_EQ(number(at(reply, "handlers")), 1);
  EXPECT_TRUE(editable);
  EXPECT_EQ(seen, (std::vector<std::string>{"cut", "separator", "print"}));
  EXPECT_EQ(text(at(reply, "shown")), R"(["cut"])");
  EXPECT_FALSE(flag(at(reply, "handled")));
  // Without editable or items, the request is for a non-editable page menu the fake builds itself,
  // which starts with back.
  reply = control(R"({"op":"context_menu"})");
  EXPECT_FALSE(editable);
  EXPECT_EQ(seen.front(), "back") << "the page's menu as the runtime builds it";
  EXPECT_TRUE(flag(at(reply, "handled")));
  EXPECT_EQ(text(at(reply, "shown")), "[]") << "handled without a menu of the host's: none";
  // With the default menus off the runtime neither shows one nor asks.
  void* settings = nullptr;
  call_slot(webview_, WV_SETTINGS, &settings);
  // Default menus off: no handler is asked and nothing is shown.
  call_slot(settings, SET_CONTEXT_MENUS, FALSE);
  release(settings);
  reply = control(request);
  EXPECT_EQ(number(at(reply, "handlers")), 0);
  EXPECT_EQ(text(at(reply, "shown")), "[]");
}

TEST_F(FakeRuntime, APageWhoseProcessEndedTakesNoMessageUntilItIsReloaded) {
  open();
  serve({{"/index.html", {"text/html", "<p>page</p>"}}});
  ASSERT_EQ(call_slot(webview_, WV_NAVIGATE, L"http://app.localhost/index.html"), S_OK);
  ASSERT_TRUE(pump_until([] { return number(at(control(R"({"op":"state"})"), "document")) > 0; }));
  const auto loaded = number(at(control(R"({"op":"state"})"), "document"));
  // The page process ends: no document is loaded until the reload.
  control(R"({"op":"process_failed","kind":1})");
  EXPECT_EQ(number(at(control(R"({"op":"state"})"), "document")), 0);
  // Posted while no document is loaded, so it is recorded with document 0.
  call_slot(webview_, WV_POST_JSON, L"1");
  call_slot(webview_, WV_RELOAD);
  // The new page process starts first: what the loop runs meanwhile meets no document.
  post_task([this] { call_slot(webview_, WV_POST_JSON, L"2"); });
  // Waits for the reload and for the second navigation, the reload's, to finish.
  ASSERT_TRUE(pump_until([] {
    return number(at(control(R"({"op":"state"})"), "reloads")) == 1 &&
           count(at(control(R"({"op":"state"})"), "navigations")) == 2;
  }));
  call_slot(webview_, WV_POST_JSON, L"3");
  // The reloaded page gets a new, larger document number, and only message 3 reaches it.
  const auto reloaded = number(at(control(R"({"op":"state"})"), "document"));
  EXPECT_GT(reloaded, loaded);
  auto messages = at(control(R"({"op":"messages"})"), "messages");
  EXPECT_EQ(text(messages), R"([{"document":0,"kind":"json","text":"1"},)"
                            R"({"document":0,"kind":"json","text":"2"},)"
                            R"({"document":)" +
                                std::to_string(reloaded) + R"(,"kind":"json","text":"3"}])");
  control(R"({"op":"reset"})");
}

TEST_F(FakeRuntime, AnOlderRuntimeRefusesWhatTheSwitchNames) {
  // Names the interfaces the fake refuses, as an older runtime would.
  SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_REFUSE", "Settings3,WebView11");
  open();
  void* settings = nullptr;
  call_slot(webview_, WV_SETTINGS, &settings);
  for (const GUID* iid : {&SETTINGS3, &WEBVIEW11}) {
    // Preset to a non-null value, so the test sees the refusal write null into it.
    void* object = reinterpret_cast<void*>(1);
    // WEBVIEW11 is asked of the webview, SETTINGS3 of the settings.
    EXPECT_EQ(call_slot(iid == &WEBVIEW11 ? webview_ : settings, 0, iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  void* settings9 = nullptr;
  EXPECT_EQ(call_slot(settings, 0, &SETTINGS9, &settings9), S_OK) << "not named: served";
  release(settings9);
  release(settings);
  SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_REFUSE", nullptr);
}

TEST_F(FakeRuntime, AnOlderRuntimeRefusesSettings9) {
  SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_NO_SETTINGS9", "1");
  open();
  void* settings = nullptr;
  call_slot(webview_, WV_SETTINGS, &settings);
  void* settings9 = reinterpret_cast<void*>(1);
  EXPECT_EQ(call_slot(settings, 0, &SETTINGS9, &settings9), E_NOINTERFACE);
  EXPECT_EQ(settings9, nullptr);
  release(settings);
  SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_NO_SETTINGS9", nullptr);
}

// The same requests over TCP, as a driver in another process sends them.
TEST_F(FakeRuntime, TheControlChannelAnswersOverTcp) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  // An announce file in the temp folder named after this process; it is deleted first so an old
  // file's address is not read.
  std::string announce =
      std::string(folder) + "fake-webview2-" + std::to_string(GetCurrentProcessId()) + ".addr";
  DeleteFileA(announce.c_str());
  // Tells the fake where to write its channel's address.
  SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_CONTROL", announce.c_str());
  open();
  // The one handler that the post request below must report.
  on(WV_ADD_MESSAGE, [](void*, void*) { return S_OK; });
  std::string address;
  ASSERT_TRUE(pump_until([&] {
    std::ifstream in(announce);
    std::getline(in, address);
    // good() after getline holds only if the line ended in a newline, so a half-written address is
    // not taken.
    return !address.empty() && in.good();
  })) << "waited 120 s for the channel's address in "
      << announce;
  std::string replies;
  bool finished = false;
  std::thread client([&] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(u_short(std::stoi(address.substr(address.find(':') + 1))));
    if (connect(peer, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      // Two newline-terminated requests in one send; the fake answers with one line per request.
      std::string requests = "{\"op\":\"state\"}\n{\"op\":\"post\",\"message\":{\"id\":7}}\n";
      send(peer, requests.data(), int(requests.size()), 0);
      char buffer[4096];
      // Reads until two reply lines have arrived or the connection ends.
      while (std::count(replies.begin(), replies.end(), '\n') < 2) {
        int got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        replies.append(buffer, std::size_t(got));
      }
    }
    closesocket(peer);
    // Set even when connect fails, so the pump ends and the parse below reports it.
    finished = true;
  });
  // The main thread pumps while the client talks and joins it only afterwards.
  bool done = pump_until([&] { return finished; });
  client.join();
  ASSERT_TRUE(done) << "waited 120 s for two replies over TCP";
  // The first reply line, then the rest.
  auto first = json::parse(replies.substr(0, replies.find('\n')));
  auto second = json::parse(replies.substr(replies.find('\n') + 1));
  ASSERT_TRUE(first && second) << replies;
  EXPECT_TRUE(flag(at(*first, "created"))) << replies;
  EXPECT_EQ(number(at(*second, "handlers")), 1) << replies;
  // The switch and the announce file are cleared for later tests.
  SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_CONTROL", nullptr);
  DeleteFileA(announce.c_str());
}

TEST_F(FakeRuntime, HandlersAreReleasedWhenRemovedAndWhenTheControllerCloses) {
  open();
  bool removed = false, closed = false;
  std::int64_t first_token = 0, second_token = 0;
  // The flag given to make is expected to turn true once the fake lets go of the handler.
  auto* first = EventHandler::make([](void*, void*) { return S_OK; }, &removed);
  auto* second = EventHandler::make([](void*, void*) { return S_OK; }, &closed);
  call_slot(webview_, WV_ADD_NAVIGATION_STARTING, first, &first_token);
  call_slot(webview_, WV_ADD_MESSAGE, second, &second_token);
  // The fake now holds the only references, so neither flag is set yet.
  release(first);
  release(second);
  EXPECT_FALSE(removed || closed) << "the fake holds the handlers it was given";
  // Removing by token releases the first handler alone.
  call_slot(webview_, WV_REMOVE_NAVIGATION_STARTING, first_token);
  EXPECT_TRUE(removed);
  EXPECT_FALSE(closed);
  // Closing the controller releases the handler still registered.
  call_slot(controller_, CTL_CLOSE);
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace qn::wv2test
