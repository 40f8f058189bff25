// The WebView2 host against the fake runtime: the order in which it sets the
// webview up, the page it serves, what it lets through from the page, how it
// answers, and that it neither leaks nor over-releases a runtime object.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lib/win32/pure/webview2_page.hpp"
#include "webview2_host_support.hpp"

namespace qn::wv2test {
namespace {

// The app's only accepted origin: plain http, no port. The tests treat https, a port or a longer
// host name as a different origin.
const std::string ORIGIN = "http://qnapp.localhost";

// Reads a built page source from QN_PAGE_DIR on the Z: drive. A file that cannot be opened yields
// an empty string rather than an error, which is why the asset test checks that app.js is not
// empty.
std::string page_file(const char* name) {
  std::ifstream in(std::string("Z:") + QN_PAGE_DIR + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Turns text into a quoted, escaped JSON string literal so a URI or script can be spliced into a
// control request or compared with the fake's JSON text.
std::string json_string(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// Returns only the call names from the fake's log, in logged order. Tests compare positions in
// this list to check which runtime call came first.
std::vector<std::string> calls() {
  std::vector<std::string> out;
  const json::Value log = control(R"({"op":"log"})");
  for (const auto& entry : *at(log, "calls").as_array()) out.push_back(text(at(entry, "call")));
  return out;
}

// The host with the fake as a fixed runtime, its page loaded. At the end the
// host is closed: the fake must then report no error and no object still held.
class WebView2Host : public ::testing::Test {
 protected:
  // COM is initialised single-threaded on this thread before anything touches the runtime;
  // TearDown undoes it last. The reset clears the fake's log and counters so every count below
  // starts from this case. The wait ends once the fake has logged a first navigation.
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    control(R"({"op":"reset"})");  // when an earlier case of this process loaded the fake
    auto attached = session_.attach();
    ASSERT_TRUE(attached) << "the host does not start with the fake runtime: " << attached.error();
    ASSERT_TRUE(pump_until([] {
      return count(at(control(R"({"op":"state"})"), "navigations")) >= 1;
    })) << "waited 120 s for the host to load its page";
  }

  // The host is closed first so it can release its runtime objects before the fake is asked what
  // is still alive. The streamed failure text is only evaluated when the expectation fails, that
  // is, when `failure` holds a value.
  void TearDown() override {
    session_.close();
    EXPECT_FALSE(session_.failure) << *session_.failure;
    EXPECT_EQ(fake_errors(), "");
    EXPECT_EQ(text(at(control(R"({"op":"objects"})"), "live")), "[]")
        << "runtime objects the host still references after closing";
    CoUninitialize();
  }

  // What the host posted from index `since` on, once at least `wanted` are there.
  std::vector<json::Value> posted(std::size_t wanted) {
    // Each poll rebuilds the list from every message the fake holds, so earlier polls leave no
    // duplicates. If the wait runs out, whatever was collected is returned and the caller's size
    // check reports the shortfall.
    std::vector<json::Value> out;
    pump_until([&] {
      out.clear();
      const json::Value reply = control(R"({"op":"messages"})");
      for (const auto& message : *at(reply, "messages").as_array()) {
        // Texts that do not parse are skipped; every message must still be of kind json.
        auto parsed = json::parse(text(at(message, "text")));
        EXPECT_EQ(text(at(message, "kind")), "json");
        if (parsed) out.push_back(*parsed);
      }
      return out.size() >= wanted;
    });
    return out;
  }

  // A message of the page: a call {kind, id, cmd, args} from `source`.
  json::Value call(std::uint64_t id, const char* cmd, const char* args = "{}",
                   const std::string& source = ORIGIN + "/index.html") {
    return control(R"({"op":"post","source":)" + json_string(source) +
                   R"(,"message":{"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" +
                   cmd + R"(","args":)" + args + "}}");
  }

  // Declared before session_, so the variable is set before the session exists and is cleared only
  // after it is destroyed. The folder is the fake DLL's path with its last three
  // backslash-separated parts cut off.
  ScopedVariable runtime_{L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ready_runtime_folder()};
  HostSession session_;
};

// `index` gives seen.size() for a call that was never logged.
TEST_F(WebView2Host, SetsTheWebviewUpInOrderBeforeThePageLoads) {
  auto seen = calls();
  auto index = [&](const std::string& call) {
    return std::find(seen.begin(), seen.end(), call) - seen.begin();
  };
  const std::vector<std::string> order = {
      "CreateWebViewEnvironmentWithOptionsInternal",
      "Completed.Environment",
      "Environment.CreateCoreWebView2Controller",
      "Completed.Controller",
      "Controller.get_CoreWebView2",
      "WebView.AddScriptToExecuteOnDocumentCreated",
      "Completed.AddScriptToExecuteOnDocumentCreated",
      "WebView.Navigate",
      "Raised.NavigationStarting",
      "Document.Created",
  };
  // Each consecutive pair must appear in log order, so the whole chain holds from environment
  // creation to the document being created.
  for (std::size_t i = 1; i < order.size(); ++i)
    EXPECT_LT(index(order[i - 1]), index(order[i])) << order[i - 1] << " before " << order[i];
  // Every handler and the filter are in place before the first navigation.
  for (const char* setup :
       {"WebView.add_NavigationStarting", "WebView.add_NavigationCompleted",
        "WebView.add_FrameNavigationStarting", "WebView.add_NewWindowRequested",
        "WebView.add_WebMessageReceived", "WebView.add_WebResourceRequested",
        "WebView.AddWebResourceRequestedFilter", "WebView.add_ProcessFailed",
        "WebView.add_ContextMenuRequested", "Settings.put_AreBrowserAcceleratorKeysEnabled",
        "Settings.put_AreDefaultContextMenusEnabled"})
    EXPECT_LT(index(setup), index("WebView.Navigate"))
        << setup << " in " << ::testing::PrintToString(seen);
  // Set-up navigates exactly once; a second navigation would load the page twice.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "WebView.Navigate"), 1);
  const json::Value log = control(R"({"op":"log"})");
  for (const auto& entry : *at(log, "calls").as_array()) {
    // The fake notes on each created document how many scripts ran in it.
    if (text(at(entry, "call")) == "Document.Created") {
      EXPECT_EQ(text(at(entry, "arg")), "1 script(s)") << "the bridge script runs in the document";
    }
  }

  auto state = control(R"({"op":"state"})");
  // The numeric runtime type is checked only against the message's claim that the folder variable
  // selects a fixed runtime.
  EXPECT_EQ(number(at(state, "runtimeType")), 1) << "the variable names a fixed runtime";
  EXPECT_TRUE(flag(at(state, "checkRunningInstance")));
  EXPECT_TRUE(at(state, "options").is_null());
  std::string folder = text(at(state, "userDataFolder"));
  // The user data folder must end in this fixed pair of folders and lie under the user's local
  // application data.
  EXPECT_TRUE(folder.ends_with("\\riz.av.azured\\EBWebView")) << folder;
  EXPECT_NE(folder.find("AppData\\Local"), std::string::npos) << folder;
  // Exactly one document script is registered: the first bridge script of the generated context.
  EXPECT_EQ(text(at(state, "scripts")),
            "[" + json_string(session_.context.bridge_scripts.at(0)) + "]");
  // A single resource filter covers every path of the app origin, so only this origin's requests
  // reach the host.
  EXPECT_EQ(text(at(state, "filters")), R"([{"context":0,"uri":"http://qnapp.localhost/*"}])");
  const auto& settings = at(state, "settings");
  for (const char* off : {"AreDevToolsEnabled", "IsStatusBarEnabled", "IsZoomControlEnabled",
                          "AreBrowserAcceleratorKeysEnabled"})
    EXPECT_FALSE(flag(at(settings, off))) << off;
  // The runtime's menus are on: the context-menu event keeps what a right click offers.
  for (const char* on : {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultContextMenusEnabled"})
    EXPECT_TRUE(flag(at(settings, on))) << on;
  EXPECT_TRUE(flag(at(state, "nonClientRegionSupport")));
  EXPECT_TRUE(flag(at(state, "visible")));
  EXPECT_EQ(text(at(state, "source")), ORIGIN + "/index.html");
}

// The first navigation must have loaded the page and then its two assets, each with status 200.
TEST_F(WebView2Host, ServesEachAssetWithItsBytesAndTypeAndNothingElse) {
  auto navigation = at(control(R"({"op":"state"})"), "navigations");
  EXPECT_EQ(text(at(navigation.as_array()->at(0), "loaded")),
            R"([{"status":200,"uri":"http://qnapp.localhost/index.html"},)"
            R"({"status":200,"uri":"http://qnapp.localhost/styles.css"},)"
            R"({"status":200,"uri":"http://qnapp.localhost/app.js"}])");
  struct Case {
    std::string path;
    int status;
    const char* type;
    std::string body;
  };
  // Query and fragment are ignored, so "/app.js?v=2#top" serves app.js. Unknown names, the bare
  // root and a nested source path get 404 with no content type and no body.
  for (const auto& c : {Case{"/index.html", 200, "text/html", page_file("index.html")},
                        Case{"/app.js", 200, "text/javascript", page_file("app.js")},
                        Case{"/styles.css", 200, "text/css", page_file("styles.css")},
                        Case{"/app.js?v=2#top", 200, "text/javascript", page_file("app.js")},
                        Case{"/missing.js", 404, "", ""}, Case{"/", 404, "", ""},
                        Case{"/src/app.js", 404, "", ""}}) {
    // The fake issues the request as the runtime would and hands back the host's response, with
    // the body base64-encoded.
    auto reply = control(R"({"op":"request","uri":)" + json_string(ORIGIN + c.path) + "}");
    const auto& response = at(reply, "response");
    ASSERT_TRUE(response.as_object()) << c.path << ": " << text(reply);
    EXPECT_EQ(number(at(response, "status")), c.status) << c.path;
    EXPECT_EQ(text(at(response, "contentType")), c.type) << c.path;
    EXPECT_EQ(base64_decode(text(at(response, "content"))), c.body) << c.path;
  }
  // Without readable sources, the 200 cases would compare against empty expectations and prove
  // nothing about the bytes.
  ASSERT_FALSE(page_file("app.js").empty()) << "the page's sources are not readable here";
  // Other origins are not filtered: the runtime would ask the network, the host is not asked.
  auto other = control(R"({"op":"request","uri":"https://fonts.example/x.css"})");
  // `filtered` false means the host's filter never matched, so the host was not asked for this
  // URI.
  EXPECT_FALSE(flag(at(other, "filtered"))) << text(other);
}

TEST_F(WebView2Host, CancelsNavigationAwayFromTheAppOriginInTheWindowAndInFrames) {
  struct Case {
    std::string uri;
    bool cancelled;
  };
  // Lookalike host, https scheme, explicit port, file and about:blank are all cancelled. Only the
  // app origin itself passes, here with a fragment.
  const Case cases[] = {Case{"https://example.invalid/", true},
                        Case{"http://qnapp.localhost.example/index.html", true},
                        Case{"https://qnapp.localhost/index.html", true},
                        Case{"http://qnapp.localhost:8080/index.html", true},
                        Case{"file:///C:/windows/win.ini", true},
                        Case{"about:blank", true},
                        Case{ORIGIN + "/index.html#settings", false}};
  for (const auto& c : cases) {
    auto reply = control(R"({"op":"frame_navigate","uri":)" + json_string(c.uri) + "}");
    // Exactly one frame-navigation handler is subscribed, so each verdict comes from the host
    // alone.
    EXPECT_EQ(number(at(reply, "handlers")), 1);
    EXPECT_EQ(flag(at(reply, "cancelled")), c.cancelled)
        << "frame " << c.uri << ": " << text(reply);
  }
  for (const auto& c : cases) {
    auto reply = control(R"({"op":"navigate","uri":)" + json_string(c.uri) + "}");
    EXPECT_EQ(flag(at(reply, "cancelled")), c.cancelled) << c.uri << ": " << text(reply);
  }
  // The source is the last allowed URI, so none of the cancelled navigations changed what the
  // webview shows.
  EXPECT_EQ(text(at(control(R"({"op":"state"})"), "source")), ORIGIN + "/index.html#settings");
}

TEST_F(WebView2Host, OnlyTheAppOriginsMessagesReachTheCommands) {
  // Every one of these sources differs from the app origin, including the empty one, so none of
  // these echo calls may be answered.
  for (const std::string source :
       {"https://evil.example/", "http://qnapp.localhost.evil.example/", "https://qnapp.localhost/",
        "http://qnapp.localhost:8080/", "about:blank", ""})
    call(100, "echo", R"({"from":"elsewhere"})", source);
  // Messages that are no call are ignored too.
  control(R"({"op":"post","string":"{\"id\":101,\"cmd\":\"echo\"}"})");
  // Ignored because the id is a string, not a number.
  control(R"({"op":"post","message":{"kind":"invoke","id":"102","cmd":"echo"}})");
  // Ignored because the kind is not "invoke".
  control(R"({"op":"post","message":{"kind":"other","id":103,"cmd":"echo"}})");
  // Posted last, so it is the answer the wait below looks for.
  call(104, "echo");
  auto messages = posted(1);
  ASSERT_EQ(messages.size(), 1u) << "only the app's own call is answered";
  // The default args "{}" come back as the echo's value.
  EXPECT_EQ(json::write_compact(messages[0]), R"({"id":104,"ok":true,"value":{}})");
}

TEST_F(WebView2Host, AnswersCarryTheirCallsIdsInWhateverOrderTheyCome) {
  // Call 7 is held by the shell without an answer. Calls 8 to 10 answer at once: echo, rejection,
  // and the shell's unknown-command text.
  call(7, "hold");
  call(8, "echo", R"({"request":{"x":1}})");
  call(9, "fail");
  call(10, "no_such_command");
  // "release" resolves its own answer before release_held resolves 7 from a joined thread, so 11
  // precedes 7 in the expected list.
  call(11, "release");
  auto messages = posted(5);
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(json::write_compact(message));
  const std::vector<std::string> expected = {
      R"({"id":8,"ok":true,"value":{"request":{"x":1}}})",
      R"({"id":9,"ok":false,"value":{"code":"test_failure"}})",
      R"({"id":10,"ok":false,"value":"Command no_such_command not found"})",
      R"({"id":11,"ok":true,"value":true})",
      // Answered last, from another thread, for the first call.
      R"({"id":7,"ok":true,"value":"held"})",
  };
  EXPECT_EQ(texts, expected);
}

TEST_F(WebView2Host, EventsArePostedToThePage) {
  // The payload is given as JSON text and arrives as an object, not as a quoted string.
  session_.host->post_json(win32::event_message("vpn://status", R"({"phase":"connected"})"));
  auto messages = posted(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(json::write_compact(messages[0]),
            R"({"event":"vpn://status","payload":{"phase":"connected"}})");
}

TEST_F(WebView2Host, ANewDocumentDropsTheAnswersOfTheOldOne) {
  // Call 1 stays held while a same-origin navigation, which is not cancelled, replaces the
  // document.
  call(1, "hold");
  ASSERT_FALSE(flag(
      at(control(R"({"op":"navigate","uri":"http://qnapp.localhost/index.html"})"), "cancelled")));
  // Answers 2 and then resolves the held call 1, which belongs to the replaced document.
  call(2, "release");
  ASSERT_EQ(posted(1).size(), 1u);
  // The held answer was handed on before this call: once this one is answered, it was dropped.
  call(3, "echo");
  auto messages = posted(2);
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(json::write_compact(message));
  const std::vector<std::string> expected = {R"({"id":2,"ok":true,"value":true})",
                                             R"({"id":3,"ok":true,"value":{}})"};
  EXPECT_EQ(texts, expected);
}

// Call 1 is taken off the window's queue before it runs. Dispatching it after the navigation runs
// the echo, but its answer belongs to the old document.
TEST_F(WebView2Host, AnAnswerGoesToTheDocumentThatSentTheCallThoughANavigationCameBetween) {
  call(1, "echo");
  // The call waits in the window's queue; a navigation replaces the document before it runs.
  MSG held{};
  // Finding the WM_QN_RUN message here shows the call was queued rather than answered inside the
  // runtime's callback.
  ASSERT_TRUE(PeekMessageW(&held, session_.window, win32::WM_QN_RUN, win32::WM_QN_RUN, PM_REMOVE))
      << "the host runs a call from its message loop, not inside the runtime's callback";
  ASSERT_FALSE(flag(
      at(control(R"({"op":"navigate","uri":"http://qnapp.localhost/index.html"})"), "cancelled")));
  DispatchMessageW(&held);
  call(2, "echo");
  auto messages = posted(1);
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(json::write_compact(message));
  EXPECT_EQ(texts, std::vector<std::string>{R"({"id":2,"ok":true,"value":{}})"})
      << "the first call's answer was for the page that is gone";
}

// The system's browser under Wine: winebrowser runs the programs its settings
// name; here a stand-in script (written by the build) that notes each address.
class BrowserStandIn {
 public:
  // Removes any earlier log. Opens or creates the per-user WineBrowser key, and for both value
  // names saves the current value before replacing it with the script named by
  // QN_BROWSER_STAND_IN.
  BrowserStandIn() {
    DeleteFileA(log_path().c_str());
    RegCreateKeyExW(HKEY_CURRENT_USER, KEY_PATH, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                    &key_, nullptr);
    for (auto& [name, saved] : saved_) {
      wchar_t value[1024];
      // Values up to 1024 wide characters are read; `size` is in bytes, so it is divided by the
      // character width.
      DWORD size = sizeof value;
      if (RegQueryValueExW(key_, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) ==
          ERROR_SUCCESS)
        saved = std::wstring(value, size / sizeof(wchar_t));
      std::string script = QN_BROWSER_STAND_IN;
      // Each byte of the narrow path becomes one wide character, so the path is taken as plain
      // ASCII.
      std::wstring program(script.begin(), script.end());
      // The byte count includes the terminating null of the REG_SZ string.
      RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                     DWORD((program.size() + 1) * sizeof(wchar_t)));
    }
  }
  // Puts back each saved value with the byte count that was read, or deletes a value that did not
  // exist before. Then it closes the key and removes the log.
  ~BrowserStandIn() {
    for (auto& [name, saved] : saved_) {
      if (saved)
        RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(saved->c_str()),
                       DWORD(saved->size() * sizeof(wchar_t)));
      else
        RegDeleteValueW(key_, name);
    }
    RegCloseKey(key_);
    DeleteFileA(log_path().c_str());
  }
  // The addresses opened so far, one a line.
  std::string opened() const {
    // A log not yet written reads as an empty string.
    std::ifstream in(log_path());
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  static std::string log_path() { return std::string("Z:") + QN_BROWSER_LOG; }
  static constexpr const wchar_t* KEY_PATH = L"Software\\Wine\\WineBrowser";
  HKEY key_ = nullptr;
  // An empty optional means the value did not exist before, and the destructor deletes it.
  std::pair<const wchar_t*, std::optional<std::wstring>> saved_[2] = {{L"Browsers", {}},
                                                                      {L"Mailers", {}}};
};

TEST_F(WebView2Host, NewWindowsAreRefusedAndWebAndMailAddressesGoToTheBrowser) {
  // Lives only for this test body, so the registry is restored before TearDown closes the host.
  BrowserStandIn browser;
  // Refused and not opened first: by the time the last address arrives, any of them would have.
  for (const char* uri :
       {"javascript:alert(1)", "file:///C:/windows/win.ini", "qnapp://localhost/index.html",
        "https://example.com/docs", "HTTP://example.com/upper", "mailto:help@example.com"}) {
    // Every request must be handled by the host, with no new window and no popup.
    auto reply = control(std::string(R"({"op":"new_window","uri":)") + json_string(uri) + "}");
    EXPECT_TRUE(flag(at(reply, "handled"))) << uri << ": " << text(reply);
    EXPECT_FALSE(flag(at(reply, "newWindow"))) << uri;
    EXPECT_FALSE(flag(at(reply, "popup"))) << uri;
  }
  // Each address in its own browser process, so in any order; the shell writes schemes in lower
  // case.
  const std::string expected =
      "http://example.com/upper\nhttps://example.com/docs\nmailto:help@example.com\n";
  auto sorted = [&] {
    std::istringstream in(browser.opened());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
  };
  // The wait ends once the log is as long as the expected text; the exact comparison then catches
  // any refused address that slipped through.
  EXPECT_TRUE(pump_until([&] { return sorted().size() >= expected.size(); }))
      << "waited 120 s for the system's browser to be asked; it got: " << browser.opened();
  EXPECT_EQ(sorted(), expected);
}

TEST_F(WebView2Host, APageProcessThatFailsIsReloaded) {
  // Kind 1 ends the page's process.
  ASSERT_TRUE(flag(at(control(R"({"op":"process_failed","kind":1})"), "ok")));
  EXPECT_TRUE(pump_until([] {
    auto state = control(R"({"op":"state"})");
    // Two navigations are the first load plus the single reload.
    return number(at(state, "reloads")) == 1 && count(at(state, "navigations")) == 2;
  })) << "waited 120 s for the reload after the page's process ended";
  call(5, "echo");
  EXPECT_EQ(posted(1).size(), 1u) << "the reloaded page is answered";
}

TEST_F(WebView2Host, ABrowserProcessThatFailsGivesANewWebview) {
  auto first = text(at(control(R"({"op":"state"})"), "parentWindow"));
  // Kind 0 ends the browser process.
  ASSERT_TRUE(flag(at(control(R"({"op":"process_failed","kind":0})"), "ok")));
  EXPECT_TRUE(pump_until([] {
    auto seen = calls();
    // A second environment is created and the navigation count is back at one before the wait
    // ends.
    return std::count(seen.begin(), seen.end(), "CreateWebViewEnvironmentWithOptionsInternal") ==
               2 &&
           count(at(control(R"({"op":"state"})"), "navigations")) == 1;
  })) << "waited 120 s for a new environment and its page";
  call(6, "echo");
  EXPECT_EQ(posted(1).size(), 1u) << "the new webview's page is answered";
  // The new webview is hosted in the same parent window as the first.
  EXPECT_EQ(text(at(control(R"({"op":"state"})"), "parentWindow")), first);
}

// A right click: what the menu offers (names as the runtime has them; "-" a separator).
std::vector<std::string> menu(bool editable, bool* handled = nullptr) {
  // `handled` is written only when the caller passes a pointer. A reply without a "shown" array
  // gives an empty menu.
  auto reply = control(std::string(R"({"op":"context_menu","editable":)") +
                       (editable ? "true" : "false") + "}");
  EXPECT_TRUE(flag(at(reply, "ok"))) << text(reply);
  if (handled) *handled = flag(at(reply, "handled"));
  std::vector<std::string> shown;
  if (const auto* items = at(reply, "shown").as_array())
    for (const auto& item : *items) shown.push_back(text(item) == "separator" ? "-" : text(item));
  return shown;
}

TEST_F(WebView2Host, ARightClickOffersTheEditingCommandsInATextFieldAndNothingElsewhere) {
  const std::vector<std::string> editing = {"undo", "redo",  "-",        "cut",
                                            "copy", "paste", "selectAll"};
  // A text field gets the runtime's editing commands, in this order, with one separator.
  EXPECT_EQ(menu(true), editing) << "the runtime's menu in a text field";
  bool handled = false;
  EXPECT_EQ(menu(false, &handled), std::vector<std::string>{})
      << "the page: no reload, save, print";
  // Outside a field the host marks the event handled and leaves the list empty.
  EXPECT_TRUE(handled) << "handled without a menu of the host's own: the runtime shows none";
  EXPECT_EQ(menu(true), editing) << "every right click anew";
}

// A runtime older than the context-menu event and the accelerator-key switch.
class WebView2HostOnAnOlderRuntime : public WebView2Host {
 protected:
  // Derived members are built after the base's session_ but before SetUp runs attach, so the fake
  // already sees this variable when the host starts. The value names the two interfaces the fake
  // refuses.
  ScopedVariable refuse_{L"QN_FAKE_WEBVIEW2_REFUSE", L"Settings3,WebView11"};
};

TEST_F(WebView2HostOnAnOlderRuntime, KeepsTheRuntimesMenusOffAndStillStarts) {
  auto state = control(R"({"op":"state"})");
  // Without the context-menu event, the host leaves the runtime's default menus off.
  EXPECT_FALSE(flag(at(at(state, "settings"), "AreDefaultContextMenusEnabled")));
  EXPECT_EQ(menu(true), std::vector<std::string>{}) << "no menu at all, as before";
  EXPECT_EQ(menu(false), std::vector<std::string>{});
  auto seen = calls();
  // The accelerator-key setting is never called when its settings interface is refused.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Settings.put_AreBrowserAcceleratorKeysEnabled"),
            0);
  call(1, "echo");
  EXPECT_EQ(posted(1).size(), 1u) << "the page is answered";
}

TEST_F(WebView2Host, AnUnresponsivePageOrAHelperProcessIsLeftAloneWithItsPendingAnswers) {
  // The wait makes sure the shell holds call 1 before the process events arrive.
  call(1, "hold");
  ASSERT_TRUE(pump_until([&] { return session_.shell.holding(); }));
  // Unresponsive (repeated every few seconds while the page is busy), utility,
  // sandbox helper, GPU.
  for (int kind : {2, 2, 4, 5, 6}) {
    auto reply = control(R"({"op":"process_failed","kind":)" + std::to_string(kind) + "}");
    EXPECT_EQ(number(at(reply, "handlers")), 1) << kind << ": " << text(reply);
  }
  call(2, "release");
  auto messages = posted(2);
  std::vector<std::string> texts;
  for (const auto& message : messages) texts.push_back(json::write_compact(message));
  const std::vector<std::string> expected = {R"({"id":2,"ok":true,"value":true})",
                                             R"({"id":1,"ok":true,"value":"held"})"};
  EXPECT_EQ(texts, expected) << "the page that was busy still gets its answer";
  // A reload or a new webview would have come before these answers.
  auto state = control(R"({"op":"state"})");
  EXPECT_EQ(number(at(state, "reloads")), 0);
  EXPECT_EQ(count(at(state, "navigations")), 1u);
  auto seen = calls();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "CreateWebViewEnvironmentWithOptionsInternal"), 1);
}

// The page's process (1) or the browser's (0) ends while a call is pending and
// an event is posted: the answer was for the document that is gone, the event
// waits for the next one.
TEST_F(WebView2Host, NothingMeantForAFailedPageGoesToTheNextDocumentButItsEvents) {
  // The reset at the start of each pass clears the previous pass's messages and counters.
  for (int kind : {1, 0}) {
    SCOPED_TRACE(kind == 1 ? "the page's process" : "the browser's process");
    control(R"({"op":"reset"})");
    call(1, "hold");
    ASSERT_TRUE(pump_until([&] { return session_.shell.holding(); }));
    ASSERT_TRUE(
        flag(at(control(R"({"op":"process_failed","kind":)" + std::to_string(kind) + "}"), "ok")));
    // Resolves the held call for the document that is gone, so its answer must be dropped.
    session_.shell.release_held();
    // Posted before the next document exists; it must reach that document, ahead of call 2's
    // answer.
    session_.host->post_json(win32::event_message("vpn://status", R"({"phase":"idle"})"));
    ASSERT_TRUE(pump_until([] {
      auto state = control(R"({"op":"state"})");
      // The wait ends once the new document has loaded, has a positive document number and the
      // event has been delivered.
      return count(at(state, "navigations")) == 1 && number(at(state, "document")) > 0 &&
             count(at(control(R"({"op":"messages"})"), "messages")) >= 1;
    })) << "waited 120 s for the new document and the event";
    call(2, "echo");
    posted(2);
    auto state = control(R"({"op":"state"})");
    std::vector<std::string> seen;
    const auto reply = control(R"({"op":"messages"})");  // outlives the loop over its array
    for (const auto& message : *at(reply, "messages").as_array()) {
      // Each message must have reached the current document and no earlier one.
      EXPECT_EQ(number(at(message, "document")), number(at(state, "document")))
          << text(message) << " reached no document or another one";
      seen.push_back(text(at(message, "text")));
    }
    const std::vector<std::string> expected = {
        R"({"event":"vpn://status","payload":{"phase":"idle"}})",
        R"({"id":2,"ok":true,"value":{}})"};
    EXPECT_EQ(seen, expected) << "the answer of the failed page's call is not delivered";
  }
}

TEST_F(WebView2Host, FollowsTheWindowsSize) {
  // The fake reports the controller's bounds exactly as the host passes them on.
  session_.host->resize(RECT{0, 0, 1520, 980});
  EXPECT_EQ(text(at(control(R"({"op":"state"})"), "bounds")),
            R"({"bottom":980,"left":0,"right":1520,"top":0})");
}

// The runtime refuses one subscription: the handlers go in one by one, each
// checked as it is made, and the set-up ends at the refusal with its name.
TEST(WebView2HostSetUp, SubscribesInOrderAndStopsAtARefusal) {
  // Not a fixture, so it does its own COM set-up and fake reset.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  control(R"({"op":"reset"})");
  {
    ScopedVariable runtime(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", ready_runtime_folder());
    // The fake fails this one subscription.
    ScopedVariable refuse(L"QN_FAKE_WEBVIEW2_FAIL", L"add_NewWindowRequested");
    HostSession session;
    auto attached = session.attach();
    // Attaching still succeeds; the refusal is reported later through the failure callback.
    ASSERT_TRUE(attached) << attached.error();
    ASSERT_TRUE(pump_until([&] { return session.failure.has_value(); }))
        << "waited 120 s for the refusal to be reported";
    EXPECT_EQ(*session.failure,
              "the webview cannot be set up: add_NewWindowRequested failed (HRESULT 0x8007139F)");
    std::vector<std::string> subscribed;
    for (const auto& call : calls())
      if (call.starts_with("WebView.add_") || call == "WebView.AddWebResourceRequestedFilter" ||
          call == "WebView.Navigate")
        subscribed.push_back(call);
    // Subscriptions come in this order and stop at the refused one: no later handler, no filter,
    // no navigation.
    const std::vector<std::string> expected = {
        "WebView.add_ContextMenuRequested", "WebView.add_NavigationStarting",
        "WebView.add_NavigationCompleted", "WebView.add_FrameNavigationStarting",
        "WebView.add_NewWindowRequested"};
    EXPECT_EQ(subscribed, expected);
    // Closing explicitly releases what the host took before the refusal, before the checks below.
    session.close();
  }
  EXPECT_EQ(fake_errors(), "");
  EXPECT_EQ(text(at(control(R"({"op":"objects"})"), "live")), "[]");
  CoUninitialize();
}

}  // namespace
}  // namespace qn::wv2test
