/*
 * Checks how the WireGuard paths are built from a program-files base and a local app-data base,
 * and how resolving them from ProgramFiles and LOCALAPPDATA reports unset variables. The
 * ResolvePaths fixture saves both variables before each case and restores or unsets them
 * afterwards, so cases can change the process environment freely.
 */
#include "wireguard/paths.hpp"

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/os_string.hpp"
#include "wireguard/windows_backend.hpp"

namespace qn {
namespace {

TEST(WireGuardPathsFrom, FourPathsUnderTheTwoBases) {
  // Each base feeds two paths: the executables go under the first, and the config folder and
  // cached installer go under VOVED in the second.
  const WireGuardPaths paths = wireguard_paths_from("/pf", "/home/u/local");
  EXPECT_EQ(paths.wireguard_exe, std::filesystem::path("/pf/WireGuard/wireguard.exe"));
  EXPECT_EQ(paths.wg_exe, std::filesystem::path("/pf/WireGuard/wg.exe"));
  EXPECT_EQ(paths.config_root, std::filesystem::path("/home/u/local/VOVED/wireguard"));
  EXPECT_EQ(paths.installer_path,
            std::filesystem::path("/home/u/local/VOVED/downloads/wireguard-installer.exe"));
  // No second separator after a base that ends with one; an empty base stays relative.
  EXPECT_EQ(wireguard_paths_from("/pf/", "").wg_exe, std::filesystem::path("/pf/WireGuard/wg.exe"));
  EXPECT_EQ(wireguard_paths_from("", "").config_root, std::filesystem::path("VOVED/wireguard"));
}

// Converts test text to the platform string that set_env_var takes.
platform::OsString os(std::string_view text) {
  return platform::os_string_from_utf8(text);
}

class ResolvePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_pf_ = platform::env_var("ProgramFiles");
    saved_lad_ = platform::env_var("LOCALAPPDATA");
  }
  void TearDown() override {
    restore("ProgramFiles", saved_pf_);
    restore("LOCALAPPDATA", saved_lad_);
  }
  static void restore(std::string_view name, const std::optional<platform::OsString>& value) {
    // A variable that was unset before the case is unset again rather than set to empty, since an
    // empty value counts as set.
    value ? platform::set_env_var(name, *value) : platform::unset_env_var(name);
  }
  std::optional<platform::OsString> saved_pf_, saved_lad_;
};

TEST_F(ResolvePaths, MissingVariables) {
  platform::unset_env_var("ProgramFiles");
  platform::set_env_var("LOCALAPPDATA", os("/l"));
  auto result = WindowsWireGuardBackend::resolve_paths();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::program_files_missing());

  // With both variables unset, ProgramFiles is the one reported, so it is checked before
  // LOCALAPPDATA.
  platform::unset_env_var("LOCALAPPDATA");
  EXPECT_EQ(resolve_wireguard_paths().error().code, "program_files_missing");

  platform::set_env_var("ProgramFiles", os("/p"));
  result = resolve_wireguard_paths();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::local_app_data_missing_config());
  EXPECT_EQ(result.error().message,
            "LOCALAPPDATA is not available, so the app config directory cannot be resolved.");
}

TEST_F(ResolvePaths, EmptyValuesCountAsSetAndNothingIsTouched) {
  platform::set_env_var("ProgramFiles", os(""));
  platform::set_env_var("LOCALAPPDATA", os(""));
  auto result = resolve_wireguard_paths();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->wireguard_exe, std::filesystem::path("WireGuard/wireguard.exe"));
  EXPECT_EQ(result->config_root, std::filesystem::path("VOVED/wireguard"));

  platform::set_env_var("ProgramFiles", os("/does/not/exist"));
  platform::set_env_var("LOCALAPPDATA", os("/nor/this"));
  // Resolving only computes paths: folders that do not exist are not created, and two calls give
  // equal results.
  EXPECT_EQ(resolve_wireguard_paths(), resolve_wireguard_paths());
  EXPECT_FALSE(std::filesystem::exists("/nor/this"));
}

}  // namespace
}  // namespace qn
