// The pure parts of the shells' page hosting, on every platform: the bridge's
// messages, the WebView2 runtime's choice and the start-up failure texts, and
// the WebView2 page's origin, addresses and answers; and the start-up's named
// thread.

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lib/context/page_assets.hpp"
#include "lib/desktop/stack_thread.hpp"
#include "lib/win32/pure/webview2_page.hpp"
#include "lib/win32/pure/webview2_runtime.hpp"
#include "support/noting_window.hpp"
#include "support/text_answer.hpp"

namespace qn {
namespace {

using win32::choose_runtime;
using win32::RuntimeProbe;

// Folder prefix for the machine-wide runtime folders in the cases below; each runtime folder is
// this prefix plus a version.
const std::u16string APPLICATION =
    u"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
// The exact refusal when no candidate exists or none names a version folder; it is compared whole,
// so any change of wording breaks these tests.
const std::string NOT_INSTALLED =
    "the WebView2 runtime is not installed: install the Microsoft Edge WebView2 Runtime and start "
    "the program again (it is available at "
    "https://developer.microsoft.com/microsoft-edge/webview2/)";

std::string too_old(const char* version) {
  return std::string("the WebView2 runtime ") + version +
         " is too old: version 86.0.616.0 or later is needed";
}

TEST(WebView2Runtime, TheSearchOrderIsStableBetaDevCanaryEachMachineThenUser) {
  const char16_t* const channels[] = {
      u"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", u"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}",
      u"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", u"{65C35B14-6C1D-4122-AC46-7148CC9D6497}"};
  // at walks RUNTIME_REGISTRY_KEYS in step with the nested loops: for each channel, the machine
  // key, then the user key, so index 0 is the first channel under machine and index 1 the same
  // channel under user.
  std::size_t at = 0;
  for (const char16_t* channel : channels) {
    for (auto root : {win32::RegistryRoot::machine, win32::RegistryRoot::user}) {
      const auto& key = win32::RUNTIME_REGISTRY_KEYS.at(at++);
      EXPECT_EQ(key.root, root) << at;
      EXPECT_TRUE(key.path ==
                  std::u16string(u"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\") + channel)
          << at;
    }
  }
  // All eight keys were used up, so the table holds nothing past four channels times two roots.
  EXPECT_EQ(at, win32::RUNTIME_REGISTRY_KEYS.size());
}

TEST(WebView2Runtime, TheVariableThenEachChannelsNewEnoughRuntimeThatHasItsDll) {
  // probe holds the variable, the program's folder and the folders read from the registry keys,
  // indexed as RUNTIME_REGISTRY_KEYS; type is 1 when the variable chose the folder and 0 when a
  // registry key did.
  struct Case {
    const char* what;
    RuntimeProbe probe;
    std::vector<std::u16string> without_dll;  // runtime folders whose DLL is missing
    std::u16string folder;                    // empty: refused with `error`
    int type;
    std::string error;
  };
  const std::u16string v120 = APPLICATION + u"120.0.2210.91";
  const std::u16string v85 = APPLICATION + u"85.0.564.40";
  const std::u16string rt121 = u"D:\\rt\\121.0.2277.83";
  const std::u16string beta = u"D:\\beta\\122.0.2365.8";
  const std::u16string canary = u"D:\\canary\\124.0.2438.0";
  // exe is the folder a relative variable is joined to; the cases show a trailing backslash is
  // dropped, so "E:\fixed\" yields "E:\fixed", and exe plus a backslash joined with
  // "runtime\fixed" gets a single separator.
  const std::u16string exe = u"C:\\Program Files\\QuenliVPN";
  // installed: stable HKLM, stable HKCU, beta HKLM, beta HKCU, dev HKLM, dev HKCU, canary …
  const Case cases[] = {
      {"no key", {}, {}, u"", 0, NOT_INSTALLED},
      {"HKLM", {u"", u"", {v120}}, {}, v120, 0, ""},
      {"HKCU", {u"", u"", {u"", rt121}}, {}, rt121, 0, ""},
      {"HKLM before HKCU", {u"", u"", {v120, rt121}}, {}, v120, 0, ""},
      {"the variable", {u"E:\\fixed\\", exe, {v120}}, {}, u"E:\\fixed", 1, ""},
      {"a relative variable from the program's folder",
       {u"runtime\\fixed", exe + u"\\", {v120}},
       {},
       exe + u"\\runtime\\fixed",
       1,
       ""},
      {"a relative variable upwards", {u"..\\rt", exe, {}}, {}, exe + u"\\..\\rt", 1, ""},
      {"a rooted variable is not relative", {u"\\rt\\fixed", exe, {}}, {}, u"\\rt\\fixed", 1, ""},
      {"a variable on a drive is not relative", {u"E:rt", exe, {}}, {}, u"E:rt", 1, ""},
      {"a network variable", {u"\\\\server\\rt", exe, {}}, {}, u"\\\\server\\rt", 1, ""},
      {"the variable's DLL missing: no fallback",
       {u"E:\\fixed", exe, {v120}},
       {u"E:\\fixed"},
       u"E:\\fixed",
       1,
       ""},
      {"too old", {u"", u"", {v85}}, {}, u"", 0, too_old("85.0.564.40")},
      {"too old machine-wide, new enough per user",
       {u"", u"", {v85, u"D:\\rt\\110.0.1587.41"}},
       {},
       u"D:\\rt\\110.0.1587.41",
       0,
       ""},
      {"the variable's runtime too old: no fallback",
       {u"E:\\rt\\85.0.564.40", u"", {v120}},
       {},
       u"",
       0,
       too_old("85.0.564.40")},
      {"a relative variable's runtime too old",
       {u"rt\\85.0.564.40", exe, {v120}},
       {},
       u"",
       0,
       too_old("85.0.564.40")},
      {"exactly the oldest accepted",
       {u"", u"", {APPLICATION + u"86.0.616.0"}},
       {},
       APPLICATION + u"86.0.616.0",
       0,
       ""},
      {"just below it",
       {u"", u"", {APPLICATION + u"86.0.615.999"}},
       {},
       u"",
       0,
       too_old("86.0.615.999")},
      {"compared as numbers, not text",
       {u"", u"", {APPLICATION + u"100.0.1.0"}},
       {},
       APPLICATION + u"100.0.1.0",
       0,
       ""},
      {"a value that is no version folder",
       {u"", u"", {APPLICATION + u"current"}},
       {},
       u"",
       0,
       NOT_INSTALLED},
      {"beta after stable", {u"", u"", {v120, u"", beta}}, {}, v120, 0, ""},
      {"beta without stable", {u"", u"", {u"", u"", beta}}, {}, beta, 0, ""},
      {"stable per user before beta machine-wide",
       {u"", u"", {u"", rt121, beta}},
       {},
       rt121,
       0,
       ""},
      {"beta per user before dev",
       {u"", u"", {u"", u"", u"", beta, u"D:\\dev\\123.0.2400.1"}},
       {},
       beta,
       0,
       ""},
      {"canary last", {u"", u"", {u"", u"", u"", u"", u"", u"", canary}}, {}, canary, 0, ""},
      {"canary per user",
       {u"", u"", {u"", u"", u"", u"", u"", u"", u"", canary}},
       {},
       canary,
       0,
       ""},
      {"a stale stable value: the next candidate", {u"", u"", {v120, rt121}}, {v120}, rt121, 0, ""},
      {"a stale stable value: beta", {u"", u"", {v120, u"", beta}}, {v120}, beta, 0, ""},
      {"too old stable, new enough beta", {u"", u"", {v85, u"", beta}}, {}, beta, 0, ""},
      {"every DLL missing: the first, so that loading names it",
       {u"", u"", {v120, u"", beta}},
       {v120, beta},
       v120,
       0,
       ""},
      {"a missing DLL and a too old one: too old",
       {u"", u"", {v120, v85}},
       {v120},
       u"",
       0,
       too_old("85.0.564.40")},
  };
  // exists reports a DLL missing only for folders in without_dll; choose_runtime then skips that
  // folder, e.g. with v120 stale it picks rt121, but it keeps the variable's folder regardless,
  // and with every DLL missing it returns the first folder, v120 over beta, so the later load
  // failure names it.
  for (const auto& c : cases) {
    auto exists = [&](const std::u16string& dll) {
      for (const auto& folder : c.without_dll)
        if (dll == folder + u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll") return false;
      return true;
    };
    auto choice = choose_runtime(c.probe, exists);
    if (c.folder.empty()) {
      ASSERT_FALSE(choice) << c.what;
      EXPECT_EQ(choice.error(), c.error) << c.what;
      continue;
    }
    // Printing error() shows why a case that should succeed was refused.
    ASSERT_TRUE(choice) << c.what << ": " << choice.error();
    EXPECT_TRUE(choice->folder == c.folder) << c.what;
    EXPECT_EQ(choice->runtime_type, c.type) << c.what;
    // In every case the DLL path is the chosen folder plus the fixed EBWebView x64 subpath,
    // whether the variable or a registry key chose it.
    EXPECT_TRUE(choice->dll_path == c.folder + u"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll")
        << c.what;
  }
}

TEST(WebView2Runtime, VersionsAreFourNumbers) {
  EXPECT_EQ(win32::parse_runtime_version(u"120.0.2210.91")->text(), "120.0.2210.91");
  // A version is exactly four dot-separated decimal numbers; three or five parts, an empty part,
  // letters, a trailing space, a sign and a ten-digit part all fail.
  for (const char16_t* bad : {u"", u"1.2.3", u"1.2.3.4.5", u"1..2.3", u"a.b.c.d", u"1.2.3.4 ",
                              u"-1.2.3.4", u"1.2.3.1234567890"})
    EXPECT_FALSE(win32::parse_runtime_version(bad)) << std::u16string(bad).size();
}

TEST(WebView2Runtime, LaterFailuresNameWhatFailed) {
  win32::RuntimeChoice choice{u"D:\\rt\\120.0.2210.91", 0,
                              u"D:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"};
  // 126 is passed as the load error code and appears in the text as given.
  EXPECT_EQ(win32::runtime_dll_failure_text(choice, 126),
            "the WebView2 runtime in D:\\rt\\120.0.2210.91 cannot be loaded: "
            "D:\\rt\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll (error 126)");
  EXPECT_EQ(win32::runtime_export_failure_text(choice),
            "the WebView2 runtime in D:\\rt\\120.0.2210.91 cannot be used: its DLL lacks "
            "CreateWebViewEnvironmentWithOptionsInternal");
  // HRESULTs appear as 0x and eight uppercase hex digits; the unsigned literals are cast because
  // these functions take a long.
  EXPECT_EQ(win32::environment_failure_text(long(0x80004005u)),
            "the WebView2 runtime could not create its environment (HRESULT 0x80004005)");
  EXPECT_EQ(win32::controller_failure_text(long(0x8007139Fu)),
            "the WebView2 runtime could not create the window's webview (HRESULT 0x8007139F)");
}

TEST(WebView2Page, OnlyTheAppsOriginIsServed) {
  struct Case {
    const char* uri;
    const char* key;  // null: not served
  };
  // Only plain http with exactly the app's host and no port maps to a key: the key is the path
  // with query and fragment removed, a bare host becomes "/", and an unknown path still yields its
  // key, leaving the lookup to decide.
  for (auto c : {Case{"http://qnapp.localhost/index.html", "/index.html"},
                 Case{"http://qnapp.localhost/app.js?v=2", "/app.js"},
                 Case{"http://qnapp.localhost/styles.css#top", "/styles.css"},
                 Case{"http://qnapp.localhost", "/"},
                 Case{"http://qnapp.localhost/missing.png", "/missing.png"},
                 Case{"https://qnapp.localhost/index.html", nullptr},
                 Case{"http://qnapp.localhost.example.com/index.html", nullptr},
                 Case{"http://qnapp.localhost:8080/index.html", nullptr},
                 Case{"http://other.localhost/index.html", nullptr},
                 Case{"https://fonts.googleapis.com/css2", nullptr}}) {
    auto key = win32::asset_key_for(c.uri);
    if (c.key) {
      EXPECT_EQ(key, std::optional<std::string>(c.key)) << c.uri;
    } else {
      EXPECT_EQ(key, std::nullopt) << c.uri;
    }
  }
}

TEST(WebView2Page, AnswersCarryTheirIdAndEventsTheirName) {
  // The value text is inserted as raw JSON and not quoted again, so a string value must arrive
  // already quoted, as in the second call.
  EXPECT_EQ(win32::answer_message(7, true, R"({"loggedIn":false})"),
            R"({"id":7,"ok":true,"value":{"loggedIn":false}})");
  EXPECT_EQ(win32::answer_message(8, false, R"("Command x not found")"),
            R"({"id":8,"ok":false,"value":"Command x not found"})");
  EXPECT_EQ(win32::event_message("vpn://status", R"({"phase":"idle"})"),
            R"({"event":"vpn://status","payload":{"phase":"idle"}})");
}

TEST(WebView2Page, TheContextMenuKeepsOnlyTheEditingCommandsOfATextField) {
  // Names as the runtime gives them; "-" a separator. Kept: the names that stay, in order.
  struct Case {
    const char* what;
    std::vector<const char*> items;
    bool editable;
    std::vector<const char*> kept;
  };
  const std::vector<const char*> text_field = {"emoji",
                                               "-",
                                               "undo",
                                               "redo",
                                               "-",
                                               "cut",
                                               "copy",
                                               "paste",
                                               "pasteAndMatchStyle",
                                               "selectAll",
                                               "-",
                                               "spellCheck",
                                               "writingDirection",
                                               "-",
                                               "inspectElement"};
  const std::vector<const char*> page = {"back",  "forward", "reload",     "-", "saveAs",
                                         "print", "share",   "webCapture", "-", "inspectElement"};
  // The text-field case shows the kept names form a fixed set, so pasteAndMatchStyle and the
  // spelling, direction and inspector entries go; separators stay only between kept groups, never
  // leading, trailing or doubled.
  const Case cases[] = {
      {"a text field",
       text_field,
       true,
       {"undo", "redo", "-", "cut", "copy", "paste", "selectAll"}},
      {"the page", page, false, {}},
      {"the page's items are no editing commands, even where editable", page, true, {}},
      {"editing commands outside a text field", {"copy", "selectAll"}, false, {}},
      {"separators only between kept groups, once",
       {"-", "cut", "-", "-", "print", "-", "paste", "-"},
       true,
       {"cut", "-", "paste"}},
      {"nothing", {}, true, {}},
  };
  for (const auto& c : cases) {
    // Each name becomes a MenuItem, with "-" as a separator; kept_menu_items returns one flag per
    // item, and the loop below rebuilds the kept names to compare.
    std::vector<win32::MenuItem> items;
    for (const char* name : c.items)
      items.push_back(std::string(name) == "-" ? win32::MenuItem{"separator", true}
                                               : win32::MenuItem{name, false});
    auto keep = win32::kept_menu_items(items, c.editable);
    // One flag per input item is needed before keep[i] below is read for every index.
    ASSERT_EQ(keep.size(), items.size()) << c.what;
    std::vector<std::string> kept, expected(c.kept.begin(), c.kept.end());
    for (std::size_t i = 0; i < items.size(); ++i)
      if (keep[i]) kept.push_back(items[i].separator ? "-" : items[i].name);
    EXPECT_EQ(kept, expected) << c.what;
  }
}

TEST(PageMessages, CallsAndDragPressesOnly) {
  // Parses JSON and then sorts it into a message; every input below is valid JSON, so only the
  // message rules are tested.
  auto read = [](const char* text) { return read_page_message(*json::parse(text)); };
  auto call = read(R"({"kind":"invoke","id":3,"cmd":"desktop_login","args":{"request":{}}})");
  ASSERT_TRUE(call && std::holds_alternative<PageCall>(*call));
  EXPECT_EQ(std::get<PageCall>(*call).id, 3u);
  EXPECT_EQ(std::get<PageCall>(*call).cmd, "desktop_login");
  EXPECT_EQ(json::write_compact(std::get<json::Value>(std::get<PageCall>(*call).args)),
            R"({"request":{}})");

  // A call without kind is still a call, and missing args become an empty object.
  auto bare = read(R"({"id":4,"cmd":"vpn_get_status"})");
  ASSERT_TRUE(bare && std::holds_alternative<PageCall>(*bare));
  EXPECT_EQ(json::write_compact(std::get<json::Value>(std::get<PageCall>(*bare).args)), "{}");

  // bytes set to true makes args a RawPayload instead of a JSON value.
  auto bytes = read(R"({"kind":"invoke","id":5,"cmd":"desktop_login","bytes":true})");
  ASSERT_TRUE(bytes && std::holds_alternative<PageCall>(*bytes));
  EXPECT_TRUE(std::holds_alternative<RawPayload>(std::get<PageCall>(*bytes).args));

  auto drag = read(R"({"kind":"drag"})");
  ASSERT_TRUE(drag);
  EXPECT_TRUE(std::holds_alternative<PageDrag>(*drag));

  // Ignored: values that are not objects, a missing id, an id that is a string, negative or
  // fractional, a cmd that is not a string, and a kind that is neither invoke nor drag or is not a
  // string.
  for (const char* ignored :
       {R"("text")", "[1]", "null", R"({"kind":"invoke","cmd":"x"})", R"({"id":"1","cmd":"x"})",
        R"({"id":-1,"cmd":"x"})", R"({"id":1.5,"cmd":"x"})", R"({"id":1,"cmd":7})",
        R"({"kind":"other","id":1,"cmd":"x"})", R"({"kind":1,"id":1,"cmd":"x"})"})
    EXPECT_FALSE(read(ignored).has_value()) << ignored;
}

TEST(BuiltinCommands, TheAccessListTheIdentityAndTheWindowsOperations) {
  // This test keeps its own static context, built once on first run, apart from the other test
  // file's.
  static const GeneratedContext context = build_generated_context(embedded_asset_table());
  auto window = std::make_shared<NotingWindow>();
  int closes = 0;
  bool visible = true;
  // The callbacks count closes, report visibility from a variable the test changes and report
  // focus as false; the window records each operation by name.
  const BuiltinWindow target{window, [&] { ++closes; }, [&] { return visible; },
                             [] { return false; }};
  // Answers land in out as "ok" or "error" followed by the JSON value, as the cases show.
  auto answer = [&](const BuiltinWindow& with, const char* name) {
    std::string out;
    answer_builtin_command(context, name, with, Responder(std::make_unique<TextAnswer>(out)));
    return out;
  };

  struct Case {
    const char* name;
    const char* answer;
  };
  // Names join plugin and command with a bar; allowed commands this code does not implement answer
  // not found, while commands missing from the access list answer not allowed.
  for (const Case& c : std::vector<Case>{
           {"app|name", R"(ok "QuenliVPN")"},
           {"app|version", R"(ok "0.1.0")"},
           {"app|identifier", R"(ok "riz.av.azured")"},
           {"window|hide", "ok null"},
           {"window|is_visible", "ok true"},
           {"window|is_focused", "ok false"},
           {"window|close", "ok null"},
           {"window|start_dragging", R"(error "window|start_dragging not allowed on window main")"},
           {"webview|create_webview_window",
            R"(error "webview|create_webview_window not allowed on window main")"},
           // Allowed, but nothing of this program answers it.
           {"app|runtime_version", R"(error "Command app|runtime_version not found")"},
           {"window|title", R"(error "Command window|title not found")"},
       })
    EXPECT_EQ(answer(target, c.name), c.answer) << c.name;
  // Of all these calls only hide reached the window; close went through the callback instead,
  // once.
  EXPECT_EQ(window->ops, std::vector<std::string>{"hide"});
  EXPECT_EQ(closes, 1);

  visible = false;
  EXPECT_EQ(answer(target, "window|is_visible"), "ok false");
  window->refuse = true;
  // With refuse set the window operation fails, and its message becomes the error text.
  EXPECT_EQ(answer(target, "window|minimize"), R"(error "cannot minimize")");

  // Without the window the window commands are not found; the identity still answers.
  const BuiltinWindow none{nullptr, [&] { ++closes; }, [] { return true; }, [] { return true; }};
  EXPECT_EQ(answer(none, "window|show"), R"(error "Command window|show not found")");
  EXPECT_EQ(answer(none, "window|close"), R"(error "Command window|close not found")");
  EXPECT_EQ(answer(none, "app|name"), R"(ok "QuenliVPN")");
  // Closing without a window answers not found, so the callback does not run and the count stays
  // at 1.
  EXPECT_EQ(closes, 1);
}

// The calling thread's name as the system keeps it, or nothing where it keeps none.
std::optional<std::string> current_thread_name() {
#ifdef _WIN32
  using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  // GetThreadDescription is looked up at run time, so the test still starts where kernel32 lacks
  // it; casting through a plain function pointer avoids converting the returned FARPROC directly.
  const auto get_description =
      reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  PWSTR description = nullptr;
  if (!get_description || FAILED(get_description(GetCurrentThread(), &description)))
    return std::nullopt;
  std::string name;
  // Narrows each UTF-16 unit to a char, which is enough for the ASCII thread names compared here.
  for (const wchar_t* c = description; *c; ++c) name += static_cast<char>(*c);
  // The system allocates the description, and LocalFree releases it.
  LocalFree(description);
  return name;
#else
  // Zero-filled so the text is terminated even if the call writes nothing.
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return std::nullopt;
  return std::string(name);
#endif
}

TEST(StackThread, TheBodyRunsOnANamedThread) {
  std::optional<std::string> seen;
  // Asks for 8 * 1024 * 1024 = 8388608 bytes of stack; the body records the name it sees from
  // inside the new thread.
  EXPECT_EQ(run_on_stack_thread(8 * 1024 * 1024, "generated-context-builder",
                                [&] { seen = current_thread_name(); }),
            StackThreadOutcome::finished);
  if (!seen) GTEST_SKIP() << "this system keeps no thread names (no GetThreadDescription)";
#ifdef _WIN32
  EXPECT_EQ(*seen, "generated-context-builder");
#else
  EXPECT_EQ(*seen, "generated-conte") << "Linux keeps 15 bytes";
#endif
}

}  // namespace
}  // namespace qn
