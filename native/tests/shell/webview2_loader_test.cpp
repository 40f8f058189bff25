// How the WebView2 host finds and starts the runtime, against copies of the
// fake runtime laid out as installed or fixed-version runtimes: which one it
// takes, and the start-up failure each missing piece gives.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "webview2_host_support.hpp"

namespace qn::wv2test {
namespace {

// Registry path under which set_client_state writes the EBWebView value by default. A case's
// machine and user fields both land here, under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER
// respectively.
const wchar_t* const STABLE_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// The second channel's path. It is written only under HKEY_CURRENT_USER, from a case's beta field,
// and clear() deletes it in both roots so no case inherits one.
const wchar_t* const BETA_KEY =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
// Compared whole with EXPECT_EQ against the host's failure, so any change to the host's wording
// has to be made here as well.
const std::string NOT_INSTALLED =
    "the WebView2 runtime is not installed: install the Microsoft Edge WebView2 Runtime and start "
    "the program again (it is available at "
    "https://developer.microsoft.com/microsoft-edge/webview2/)";

// Takes the low byte of each wchar_t as a char, so that the expected failure texts built from
// runtime folders can be compared with the host's narrow messages.
std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // the test's paths are ASCII
}

// A channel's EBWebView value in HKLM or HKCU (32-bit view), gone again at
// the end; the registry is the Wine prefix's, shared with other runs.
void set_client_state(HKEY root, const std::optional<std::wstring>& folder,
                      const wchar_t* channel = STABLE_KEY) {
  HKEY key = nullptr;
  // A missing folder deletes the whole channel key in the 32-bit view rather than writing. The
  // result is ignored, so deleting a key that is already absent is not an error.
  if (!folder) {
    RegDeleteKeyExW(root, channel, KEY_WOW64_32KEY, 0);
    return;
  }
  // Uses the same KEY_WOW64_32KEY view as the delete. ASSERT_EQ in a void helper returns only from
  // this helper, so the test goes on with the failure recorded.
  ASSERT_EQ(RegCreateKeyExW(root, channel, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating null. A folder of 10 characters gives (10 + 1) * 2 =
  // 22 bytes.
  RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder->c_str()),
                 DWORD((folder->size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

// Gives each test a temporary tree and a registry and environment emptied of runtime hints, both
// before and after the test.
class RuntimeLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM is started apartment-threaded on the test's thread before any session attaches, and
    // TearDown ends it only after everything else has been cleaned up.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW's result already ends in a backslash. The process id keeps concurrent runs
    // apart: process 4242 uses <temp>wv2-loader-4242.
    root_ = std::wstring(temp) + L"wv2-loader-" + std::to_wstring(GetCurrentProcessId());
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    program_folder_ = program;
    // Cuts the executable's path at its last backslash, which leaves the folder that a relative
    // variable value is resolved from.
    program_folder_.resize(program_folder_.find_last_of(L'\\'));
    // Also clears whatever a run that ended before its TearDown left behind, since the registry is
    // shared between runs.
    clear();
  }
  void TearDown() override {
    clear();
    remove_tree(root_);
    remove_tree(program_folder_ + L"\\" + RELATIVE_FOLDER);
    CoUninitialize();
  }

  // Deletes both channel keys under both roots and unsets the folder and failure variables, so the
  // loop can start each case from nothing.
  void clear() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      for (const wchar_t* channel : {STABLE_KEY, BETA_KEY})
        set_client_state(root, std::nullopt, channel);
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", nullptr);
    SetEnvironmentVariableW(L"QN_FAKE_WEBVIEW2_FAIL", nullptr);
  }

  // <base>\<name>\<version>, holding `dll` (a copy) at EBWebView\x64\ unless null; the
  // base is the test's own temporary folder unless given.
  std::wstring runtime(const std::wstring& name, const std::wstring& version, const wchar_t* dll,
                       const std::wstring& base = {}) {
    const std::wstring& root = base.empty() ? root_ : base;
    std::wstring folder = root + L"\\" + name + L"\\" + version;
    std::wstring below = folder + L"\\EBWebView\\x64";
    for (std::size_t at = root.size(); at != std::wstring::npos; at = below.find(L'\\', at + 1))
      CreateDirectoryW(below.substr(0, at).c_str(), nullptr);
    CreateDirectoryW(below.c_str(), nullptr);
    // Every runtime folder gets its own copy, overwritten if present, so that GetModuleHandleW
    // given the full path can tell which folder the host loaded.
    if (dll) CopyFileW(dll, (below + L"\\EmbeddedBrowserWebView.dll").c_str(), FALSE);
    // Returns the version folder, which is the value a key or the variable names, not the x64
    // folder holding the DLL.
    return folder;
  }

  // Works depth-first: files are deleted, subfolders are recursed into, then the folder itself is
  // removed. Any file that stays makes RemoveDirectoryW fail, and that folder remains.
  static void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        // Skips the self and parent entries, which would otherwise make the recursion endless.
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(path);
        else
          DeleteFileW(path.c_str());  // a DLL still loaded stays; the temp folder keeps it
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
  }

  // Below the program's own folder, for a relative variable (a loaded DLL may stay behind).
  static constexpr const wchar_t* RELATIVE_FOLDER = L"wv2-loader-relative";
  std::wstring root_;
  std::wstring program_folder_;
};

// Each case sets the keys, the variable and the fake's failure switch, then attaches a fresh
// HostSession. It checks either which copy was started and the runtimeType it reports, or the
// exact failure text.
TEST_F(RuntimeLoader, TakesTheNamedRuntimeOrFailsWithItsOwnText) {
  const std::wstring fake = fake_dll_in_tree();
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  // A DLL that loads but lacks the runtime's creation export; it is copied into the foreign
  // folder.
  const std::wstring not_a_runtime = std::wstring(system) + L"\\version.dll";
  struct Case {
    const char* what;
    std::optional<std::wstring> machine, user, variable;
    const char* fail;     // the fake's failure switch, or null
    std::wstring loaded;  // the runtime folder whose DLL is started; empty: it fails
    // The value the fake reports as runtimeType: 1 where the variable chose the folder, 0 where a
    // registry key did.
    int runtime_type;
    std::string failure;                 // the start-up failure's text
    std::optional<std::wstring> beta{};  // the beta channel's value, per user
  };
  int n = 0;
  // Numbers the folders 1, 2, 3 and so on, so that runtimes sharing a version still differ. For
  // example, hklm is <root>\1\120.0.2210.91 and empty is <root>\5\120.0.2210.91.
  auto next = [&](const wchar_t* version, const wchar_t* dll) {
    return runtime(std::to_wstring(++n), version, dll);
  };
  const std::wstring hklm = next(L"120.0.2210.91", fake.c_str());
  const std::wstring hkcu = next(L"121.0.2277.83", fake.c_str());
  const std::wstring fixed = next(L"fixed", fake.c_str());
  const std::wstring old = next(L"85.0.564.40", fake.c_str());
  // A folder without a DLL, standing for a registry value that names a runtime no longer there.
  const std::wstring empty = next(L"120.0.2210.91", nullptr);
  const std::wstring foreign = next(L"120.0.2210.91", not_a_runtime.c_str());
  const std::wstring failing = next(L"120.0.2210.91", fake.c_str());
  const std::wstring missing_dll = empty + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  const std::wstring beta = next(L"122.0.2365.8", fake.c_str());
  // Built below the program's folder and named in its case only by a path relative to that folder.
  const std::wstring relative =
      runtime(L"fixed", L"120.0.2210.91", fake.c_str(), program_folder_ + L"\\" + RELATIVE_FOLDER);
  const Case cases[] = {
      {"no key", {}, {}, {}, nullptr, L"", 0, NOT_INSTALLED},
      {"HKLM", hklm, {}, {}, nullptr, hklm, 0, ""},
      {"HKCU", {}, hkcu, {}, nullptr, hkcu, 0, ""},
      {"HKLM before HKCU", hklm, hkcu, {}, nullptr, hklm, 0, ""},
      {"the variable before the keys", hklm, {}, fixed, nullptr, fixed, 1, ""},
      {"too old",
       old,
       {},
       {},
       nullptr,
       L"",
       0,
       "the WebView2 runtime 85.0.564.40 is too old: version 86.0.616.0 or later is needed"},
      {"too old machine-wide, per user new enough", old, hkcu, {}, nullptr, hkcu, 0, ""},
      {"the beta channel without a stable one", {}, {}, {}, nullptr, beta, 0, "", beta},
      {"stable per user before beta", {}, hkcu, {}, nullptr, hkcu, 0, "", beta},
      {"a stale stable value: the next candidate", empty, hkcu, {}, nullptr, hkcu, 0, ""},
      {"a stale stable value: beta", empty, {}, {}, nullptr, beta, 0, "", beta},
      {"a relative variable: from the program's folder",
       {},
       {},
       std::wstring(RELATIVE_FOLDER) + L"\\fixed\\120.0.2210.91",
       nullptr,
       relative,
       1,
       ""},
      {"missing DLL",
       empty,
       {},
       {},
       nullptr,
       L"",
       0,
       "the WebView2 runtime in " + narrow(empty) + " cannot be loaded: " + narrow(missing_dll) +
           " (error 126)"},
      {"a DLL without the export",
       foreign,
       {},
       {},
       nullptr,
       L"",
       0,
       "the WebView2 runtime in " + narrow(foreign) +
           " cannot be used: its DLL lacks CreateWebViewEnvironmentWithOptionsInternal"},
      {"the creation call fails",
       failing,
       {},
       {},
       "export",
       L"",
       0,
       "the WebView2 runtime could not create its environment (HRESULT 0x80004005)"},
      {"the environment fails",
       failing,
       {},
       {},
       "environment",
       L"",
       0,
       "the WebView2 runtime could not create its environment (HRESULT 0x80070002)"},
      {"the controller fails",
       failing,
       {},
       {},
       "controller",
       L"",
       0,
       "the WebView2 runtime could not create the window's webview (HRESULT 0x8007139F)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Since set_client_state deletes on an empty optional, a field left empty means that key is
    // absent for the case.
    clear();
    set_client_state(HKEY_LOCAL_MACHINE, c.machine);
    set_client_state(HKEY_CURRENT_USER, c.user);
    set_client_state(HKEY_CURRENT_USER, c.beta, BETA_KEY);
    if (c.variable)
      SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", c.variable->c_str());
    // Selects the stage at which the fake fails; the cases use export, environment and controller.
    if (c.fail) SetEnvironmentVariableA("QN_FAKE_WEBVIEW2_FAIL", c.fail);
    HostSession session;
    auto attached = session.attach();
    if (!c.loaded.empty()) {
      ASSERT_TRUE(attached) << attached.error();
      // Since each folder holds its own copy, a handle found by this exact path proves that the
      // expected folder was the one chosen.
      HMODULE module =
          GetModuleHandleW((c.loaded + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str());
      ASSERT_NE(module, nullptr) << "the chosen runtime's DLL is not the one loaded";
      // Passes module so that the state is read from the chosen copy rather than from a copy
      // loaded by name.
      EXPECT_TRUE(pump_until([&] {
        return count(at(control(R"({"op":"state"})", module), "navigations")) >= 1;
      })) << "waited 120 s for the page to load in the chosen runtime";
      EXPECT_EQ(number(at(control(R"({"op":"state"})", module), "runtimeType")), c.runtime_type);
      // Closes before reading the errors, so that anything the fake records during shutdown is
      // counted too.
      session.close();
      EXPECT_EQ(fake_errors(module), "");
      continue;
    }
    std::string failure;
    if (!attached) {
      failure = attached.error();
    } else {
      // The creation stages fail asynchronously. Pumping this thread's messages lets the host's
      // callbacks run and fill session.failure.
      EXPECT_TRUE(pump_until([&] { return session.failure.has_value(); }))
          << "waited 120 s for the failure to be reported";
      failure = session.failure.value_or("");
    }
    EXPECT_EQ(failure, c.failure);
  }
}

}  // namespace
}  // namespace qn::wv2test
