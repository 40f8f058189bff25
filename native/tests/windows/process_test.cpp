#include "platform/process.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/signature.hpp"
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

// A copy of the helper as the cached installer, in a folder of its own.
class InstallerCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_folder() / L"qn-installer-lock";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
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
