#include "platform/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <shellapi.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "own_folder.hpp"
#include "platform/env.hpp"
#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/pure/text.hpp"
#include "platform/pure/windows_command_line.hpp"
#include "platform/signature.hpp"
#include "support/oem_code_page.hpp"
#include "wgsim_fixture.hpp"
#include "wireguard/powershell.hpp"
#include "wireguard/program_runner.hpp"
#include "wireguard/windows_backend.hpp"

namespace qn::platform {
namespace {

namespace fs = std::filesystem;

const fs::path& helper() {
  static const fs::path path = executable_path()->parent_path() / L"process_helper.exe";
  return path;
}

TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {"args",
                                              "plain",
                                              "with space",
                                              "",
                                              R"(quote"inside)",
                                              R"(C:\Program Files\WireGuard\)",
                                              R"(back\\slash\")",
                                              "\t",
                                              "隧道 名称",
                                              "/installtunnelservice"};
  const auto output = run_process(helper(), arguments);
  ASSERT_TRUE(output.has_value()) << output.error().display_text();
  std::string expected;
  for (std::size_t i = 1; i < arguments.size(); ++i) expected += "[" + arguments[i] + "]\n";
  EXPECT_EQ(output->standard_output, expected);
  EXPECT_EQ(decode_child_output(output->standard_output), expected);  // UTF-8 stays
  EXPECT_EQ(output->standard_error, "");
  EXPECT_EQ(output->exit_code, 0);
}

TEST(WindowsProcess, ExitCodes) {
  for (int code : {0, 1, 3, 1223, -1}) {
    const auto output = run_process(helper(), {"exit", std::to_string(code)});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->exit_code, code);
  }
}

TEST(WindowsProcess, InputIsTheNullDevice) {
  const auto output = run_process(helper(), {"stdin"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output, "0");
}

TEST(WindowsProcess, BothOutputsInFullWithoutBlocking) {
  const auto output = run_process(helper(), {"flood", std::to_string(1 << 20)});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output.size(), 1u << 20);
  EXPECT_EQ(output->standard_error.size(), 1u << 20);
}

// What the helper says of its console window when started with `flags` and
// nothing else of ours (the way a plain CreateProcess starts it).
std::string console_of_helper_started_with(DWORD flags) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return "no pipe";
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = startup.hStdError = write_end;
  std::wstring command_line = L"process_helper.exe console";
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(helper().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                      flags, nullptr, nullptr, &startup, &info);
  CloseHandle(write_end);
  std::string out = started ? "" : "not started";
  char buffer[64];
  DWORD got = 0;
  while (started && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    out.append(buffer, got);
  CloseHandle(read_end);
  if (started) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  return out;
}

// The application is a GUI program without a console: a console child started
// from it must not get a console window of its own (one would flash up at each
// status refresh). This process drops its console to stand in for it.
TEST(WindowsProcess, ChildrenOfAProcessWithoutConsoleGetNoConsoleWindow) {
  FreeConsole();
  if (console_of_helper_started_with(0) != "window")
    GTEST_SKIP() << "here no console gets a window (Wine without a display): nothing to show";
  const auto output = run_process(helper(), {"console"});
  ASSERT_TRUE(output.has_value()) << output.error().display_text();
  EXPECT_EQ(output->standard_output, "none");
  EXPECT_EQ(output->exit_code, 0);
}

// Console output. The entry WindowsProcess.ChineseSystem runs these on a Simplified Chinese
// system and names its OEM code page (QN_TEST_OEM_CODE_PAGE=936): there each first makes sure the
// system has it, so that it fails rather than passes on another one.
class WindowsConsole : public test::RequiredOemCodePage {
 protected:
  static bool chinese() { return GetOEMCP() == 936; }
};

// A child gets a console of its own, which starts in the OEM code page: the one
// its output is decoded from.
TEST_F(WindowsConsole, ChildWritesInTheOemCodePage) {
  const auto output = run_process(helper(), {"code-page"});
  ASSERT_TRUE(output.has_value()) << output.error().display_text();
  EXPECT_EQ(output->standard_output, std::to_string(GetOEMCP()));
}

// The suite runs once in the default language and once on a Chinese system
// (WindowsProcess.ChineseSystem), where console programs write GBK.
TEST_F(WindowsConsole, OutputArrivesAsTheTextWritten) {
  if (!chinese() && GetOEMCP() != 437 && GetOEMCP() != 850)
    GTEST_SKIP() << "no sample text for OEM code page " << GetOEMCP();
  const std::string text = chinese() ? "类型: 拒绝访问。" : "Größe: 5 °C";
  const auto output = run_process(helper(), {"console-text", text});
  ASSERT_TRUE(output.has_value()) << output.error().display_text();
  if (chinese()) {
    EXPECT_EQ(output->standard_output,
              "\xC0\xE0\xD0\xCD: \xBE\xDC\xBE\xF8\xB7\xC3\xCE\xCA\xA1\xA3");
  }
  EXPECT_FALSE(is_valid_utf8(output->standard_output));
  EXPECT_EQ(decode_child_output(output->standard_output), text);
}

// Text of the console's code page may be valid UTF-8 by chance ("状态" in GBK): only the
// decoding of a program that writes nothing else (sc.exe) reads it right.
TEST_F(WindowsConsole, ConsoleTextThatLooksLikeUtf8) {
  if (!chinese()) GTEST_SKIP() << "runs on a Chinese system (WindowsProcess.ChineseSystem)";
  const auto output = run_process(helper(), {"console-text", "状态"});
  ASSERT_TRUE(output.has_value()) << output.error().display_text();
  EXPECT_EQ(output->standard_output, "\xD7\xB4\xCC\xAC");
  EXPECT_EQ(decode_console_output(output->standard_output), "状态");
  EXPECT_NE(decode_child_output(output->standard_output), "状态");
}

// A refusal in Chinese, from a console program of a Chinese system, is told as
// one once decoded: the run is repeated elevated.
TEST_F(WindowsConsole, ChineseRefusalIsRetriedElevated) {
  if (!chinese()) GTEST_SKIP() << "runs on a Chinese system (WindowsProcess.ChineseSystem)";
  const wgsim::Sandbox sandbox;  // the simulated PowerShell, beside this suite
  const std::vector<std::string> args = {"refuse", "x"};
  const auto direct = qn::run_wireguard_command(helper(), args);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().details,
            "args=[\"refuse\", \"x\"]\nexit_code=Some(5)\nstdout=\nstderr=拒绝访问。");

  const auto elevated = qn::run_elevated_wireguard_command(helper(), args);
  ASSERT_TRUE(elevated.has_value()) << elevated.error().details.value_or("");
  EXPECT_EQ(*elevated, "0");
  const auto runs = sandbox.invocations("powershell.exe");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args.back(), qn::elevated_start_process_script(display_path(helper()), args));
}

// wireguard.exe /dumplog writes its log in UTF-8 whatever the system, and keeps at most 511
// bytes of a line's "[TAG] message": a long message is cut there, inside a character. That line
// stays UTF-8 too, the cut character one U+FFFD, never the code page's text.
TEST_F(WindowsConsole, ChineseLogWithOneLineCutInsideACharacter) {
  if (!chinese()) GTEST_SKIP() << "runs on a Chinese system (WindowsProcess.ChineseSystem)";
  const std::string stamp = "2026-12-17 20:08:35.123456: ";
  const std::string head = "[TUN] [tokyo-1] Unable to load C:\\Users\\";
  const std::string message = "\\: 系统找不到指定的文件。";
  // 491 bytes before "系统找不到指定...": cut at 511, inside "定" (E5 AE 9A).
  std::string cut = head + std::string(491 - head.size() - 3, 'x') + message;
  cut.resize(511);
  ASSERT_EQ(cut.substr(491), "系统找不到指\xE5\xAE");
  const std::string kept[] = {
      stamp + "[MGR] Starting WireGuard/0.5.3 (Windows 10.0.22631; amd64)\n",
      stamp + "[TUN] [tokyo-1] Unable to create network adapter: 拒绝访问。\n",
      stamp + "[TUN] [tokyo-1] Shutting down\n",
  };
  const std::string log = kept[0] + kept[1] + stamp + cut + "\n" + kept[2];

  const fs::path folder = own_temp_folder("qn-process-log-");
  const fs::path file = folder / L"log.txt";
  std::ofstream(file, std::ios::binary) << log;
  const auto output = run_process(helper(), {"file", display_path(file)});
  fs::remove_all(folder);
  ASSERT_TRUE(output.has_value()) << output.error().display_text();
  ASSERT_EQ(output->standard_output, log);

  // Code page 936 would read "系统找不到指" and the two bytes of "定" as "绯荤粺鎵句笉鍒版寚瀹".
  const std::string decoded = stamp + cut.substr(0, 491) + "系统找不到指\uFFFD" + "\n";
  EXPECT_EQ(decode_child_output(output->standard_output), kept[0] + kept[1] + decoded + kept[2]);
}

TEST(WindowsProcess, StartFailures) {
  const auto missing = run_process(helper().parent_path() / "no-such-program.exe", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ERROR_FILE_NOT_FOUND);

  const auto bare = run_process("no-such-program-qn", {});
  ASSERT_FALSE(bare.has_value());
  EXPECT_FALSE(bare.error().os_code.has_value());
  EXPECT_EQ(bare.error().display_text(), "program not found");
}

TEST(WindowsProcess, FindProgramSearchOrder) {
  // The running executable's folder first, with ".exe" added.
  EXPECT_EQ(find_program("process_helper"), helper());
  EXPECT_EQ(find_program("process_helper.exe"), helper());

  // Then the system folder.
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const auto cmd = find_program("cmd");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(cmd->parent_path(), fs::path(system));

  // Never the current folder.
  const fs::path here = own_temp_folder("qn-process-cwd-");
  fs::copy_file(helper(), here / "only-here.exe", fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(here);
  const auto found = find_program("only-here");
  fs::current_path(previous);
  fs::remove_all(here);
  EXPECT_FALSE(found.has_value());
}

TEST(WindowsProcess, FindProgramSystemFolderThenWindowsFolderThenPath) {
  wchar_t system[MAX_PATH], windows[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const fs::path path_folder = own_temp_folder("qn-process-path-");
  // Stand-ins on PATH under the names of programs that the folders before it hold.
  for (const wchar_t* name :
       {L"process_helper.exe", L"cmd.exe", L"regedit.exe", L"qn-only-on-path.exe"}) {
    fs::copy_file(helper(), path_folder / name, fs::copy_options::overwrite_existing);
  }
  std::ofstream(path_folder / "qn-tool.cmd") << "@echo off\r\n";
  const auto saved_path = env_var("PATH");
  set_env_var("PATH", L"relative-folder;" + path_folder.native() + L";" + saved_path.value_or(L""));

  EXPECT_EQ(find_program("process_helper"), helper());  // the executable's folder first
  const auto cmd = find_program("cmd");
  const auto regedit = find_program("regedit");  // in the Windows folder, not the system one
  const auto notepad = find_program("notepad");  // in both: the system folder wins
  const auto on_path = find_program("qn-only-on-path");
  const auto with_extension = find_program("qn-tool.cmd");
  const auto not_added = find_program("qn-tool");  // looked for as qn-tool.exe
  saved_path ? set_env_var("PATH", *saved_path) : unset_env_var("PATH");
  fs::remove_all(path_folder);

  ASSERT_TRUE(cmd && regedit && notepad && on_path && with_extension);
  EXPECT_EQ(cmd->parent_path(), fs::path(system));
  EXPECT_EQ(regedit->parent_path(), fs::path(windows));
  EXPECT_EQ(notepad->parent_path(), fs::path(system));
  EXPECT_EQ(*on_path, path_folder / L"qn-only-on-path.exe");
  EXPECT_EQ(*with_extension, path_folder / L"qn-tool.cmd");
  ASSERT_FALSE(not_added);
  EXPECT_EQ(not_added.error().display_text(), "program not found");
}

// The command line as the child's own splitting (CommandLineToArgvW, the rule
// of the C runtimes) reads it back.
TEST(WindowsCommandLine, RoundTripThroughCommandLineToArgvW) {
  const std::string program = R"(C:\Program Files\WireGuard\wireguard.exe)";
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"", "", ""},
      {" "},
      {"with space", "tab\there"},
      {"\""},
      {"\"\""},
      {"quote \" inside", "ends with quote\""},
      {"\\"},
      {"trailing\\", "trailing two\\\\"},
      {R"(C:\Program Files\WireGuard\)", R"(C:\Users\o'neil\t.conf)"},
      {R"(\\server\share\)", R"(a\"b)", R"(a\\"b)", R"(a\\\"b c)"},
      {"/installtunnelservice", "C:\\Users\\张三\\隧道 1.conf"},
      {"%PATH%", "^&|<>()", "'single'", "$p"},
      {"trailing space ", " leading space"},
  };
  for (const auto& arguments : cases) {
    const std::wstring line = os_string_from_utf8(windows_command_line(program, arguments));
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> parsed;
    for (int i = 0; i < count; ++i) parsed.push_back(display_text(argv[i]));
    LocalFree(argv);
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front(), program);
    EXPECT_EQ(std::vector<std::string>(parsed.begin() + 1, parsed.end()), arguments)
        << display_text(line);
  }
}

TEST(WindowsProcess, BareNameIsLookedUp) {
  const auto output = run_process("process_helper", {"args", "x"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output, "[x]\n");
}

// A copy of the helper as the cached installer, in a folder of its own.
class InstallerCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = own_temp_folder("qn-installer-lock-");
    installer_ = folder_ / L"wireguard-installer.exe";
    fs::copy_file(helper(), installer_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_, installer_;
};

TEST_F(InstallerCopy, VerifiedFileDeniesWritesRenamesAndDeletesButRuns) {
  {
    auto guard = VerifiedFile::open(installer_);
    ASSERT_TRUE(guard.has_value()) << guard.error().display_text();
    const HANDLE writer = CreateFileW(installer_.c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileExW(installer_.c_str(), (folder_ / L"other.exe").c_str(), 0));
    EXPECT_FALSE(DeleteFileW(installer_.c_str()));

    const HANDLE reader = CreateFileW(installer_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
    const auto ran = run_process(guard->path(), {"args", "locked"});
    ASSERT_TRUE(ran.has_value()) << ran.error().display_text();
    EXPECT_EQ(ran->standard_output, "[locked]\n");
  }
  EXPECT_TRUE(MoveFileExW(installer_.c_str(), (folder_ / L"other.exe").c_str(), 0));
}

TEST_F(InstallerCopy, InstallerStaysLockedFromItsCheckUntilItsRunEnds) {
  // Unlocked, the helper can rename itself away (and reports it with exit 7).
  const auto unlocked = run_process(installer_, {"/install", "/silent"});
  ASSERT_TRUE(unlocked.has_value());
  ASSERT_EQ(unlocked->exit_code, 7);

  const auto installed =
      WindowsWireGuardBackend().install_wireguard(installer_, UncheckedSignatureVerifier());
  EXPECT_TRUE(installed.has_value()) << installed.error().details.value_or("");
  EXPECT_TRUE(fs::exists(installer_));
}

}  // namespace
}  // namespace qn::platform
