#include "platform/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os_string.hpp"
#include "platform/paths.hpp"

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
  const fs::path here = temp_folder() / L"qn-process-cwd";
  fs::create_directories(here);
  fs::copy_file(helper(), here / "only-here.exe", fs::copy_options::overwrite_existing);
  const fs::path previous = fs::current_path();
  fs::current_path(here);
  const auto found = find_program("only-here");
  fs::current_path(previous);
  fs::remove_all(here);
  EXPECT_FALSE(found.has_value());
}

TEST(WindowsProcess, BareNameIsLookedUp) {
  const auto output = run_process("process_helper", {"args", "x"});
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->standard_output, "[x]\n");
}

}  // namespace
}  // namespace qn::platform
