/*
 * Tests the POSIX side of the platform layer. It covers environment variables, path helpers, and
 * folder and file writing with their modes. It also covers private files written beside their
 * target and then moved into place, cleanup of the temporaries a write leaves, random bytes, the
 * signature verifier, error text and child processes. TempFolder gives each test a fresh mkdtemp
 * folder and removes it afterwards, and EnvGuard puts back any variable a test changes. The
 * process tests run qn_platform_test_child from beside the test executable; as used here, its
 * first argument is a byte count for each output, the second an exit code and the third text for
 * standard output.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/random.hpp"
#include "platform/signature.hpp"

namespace qn::platform {
namespace {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qn-platform-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700; the ASSERT stops the test when that fails.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    fs::remove_all(root_, ignored);
  }

  static std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Keeps the permission and special bits only, so for example 0100755 for a regular file becomes
  // 0755.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }
  // Writes a shell script with owner read, write and execute (0700), so it can be run as a
  // program.
  static void make_script(const fs::path& path, const std::string& text) {
    std::ofstream(path) << "#!/bin/sh\n" << text << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  fs::path root_;
};

// Restores one environment variable when the test ends.
class EnvGuard {
 public:
  // Saves the value, or that there was none, at construction; the destructor then either restores
  // it or unsets the variable.
  explicit EnvGuard(std::string name) : name_(std::move(name)), saved_(env_var(name_)) {}
  ~EnvGuard() {
    if (saved_) {
      set_env_var(name_, *saved_);
    } else {
      unset_env_var(name_);
    }
  }

 private:
  std::string name_;
  std::optional<OsString> saved_;
};

TEST(Env, ValuesAreTakenAsStored) {
  EnvGuard guard("QN_PLATFORM_TEST_VAR");
  unset_env_var("QN_PLATFORM_TEST_VAR");
  EXPECT_FALSE(env_var("QN_PLATFORM_TEST_VAR"));
  // An empty value is stored and read back as empty, which is different from unset.
  set_env_var("QN_PLATFORM_TEST_VAR", "");
  EXPECT_EQ(env_var("QN_PLATFORM_TEST_VAR"), OsString());
  // Blanks, a backslash and a byte that is not valid UTF-8 all come back unchanged; only
  // display_text swaps the invalid byte for U+FFFD (EF BF BD).
  set_env_var("QN_PLATFORM_TEST_VAR", " C:\\x\xFF ");
  EXPECT_EQ(env_var("QN_PLATFORM_TEST_VAR"), OsString(" C:\\x\xFF "));
  EXPECT_EQ(display_text(*env_var("QN_PLATFORM_TEST_VAR")), " C:\\x\xEF\xBF\xBD ");
  // A lead byte followed by a byte that cannot continue it is replaced, and the next character is
  // kept.
  EXPECT_EQ(display_path(fs::path("/tmp/\xC3(")), "/tmp/\xEF\xBF\xBD(");
}

TEST(Paths, JoinPutsOneSeparator) {
  EXPECT_EQ(join_path("/base", "VOVED").native(), "/base/VOVED");
  // A trailing separator on the base is not doubled, and an empty base gives the bare name.
  EXPECT_EQ(join_path("/base/", "VOVED").native(), "/base/VOVED");
  EXPECT_EQ(join_path("", "VOVED").native(), "VOVED");
}

TEST(Paths, LocalAppDataFollowsXdgThenHome) {
  EnvGuard xdg("XDG_DATA_HOME"), home("HOME");
  set_env_var("HOME", "/home/u");
  set_env_var("XDG_DATA_HOME", "/data/u");
  EXPECT_EQ(local_app_data_folder(), fs::path("/data/u"));
  // A relative XDG_DATA_HOME is ignored, and the folder falls back to HOME/.local/share.
  set_env_var("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(local_app_data_folder(), fs::path("/home/u/.local/share"));
  unset_env_var("XDG_DATA_HOME");
  EXPECT_EQ(local_app_data_folder(), fs::path("/home/u/.local/share"));
  unset_env_var("HOME");
  // Without HOME there is no folder at all.
  EXPECT_EQ(local_app_data_folder(), std::nullopt);
}

TEST(Paths, TempFolderAndExecutable) {
  EnvGuard tmpdir("TMPDIR");
  set_env_var("TMPDIR", "/var/tmp");
  EXPECT_EQ(temp_folder(), fs::path("/var/tmp"));
  ASSERT_TRUE(executable_path());
  // The name of this test binary.
  EXPECT_EQ(executable_path()->filename(), "platform_posix_test");
}

TEST_F(TempFolder, CreateFoldersMakesParentsAndAcceptsExisting) {
  const auto nested = root_ / "VOVED" / "wireguard" / "tunnels";
  const auto mode = [](const fs::path& path) { return fs::status(path).permissions(); };
  const auto existing = mode(root_);
  ASSERT_TRUE(create_folders(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  // Every folder it made is the user's alone; one that was there keeps its mode.
  for (const auto& made : {nested, nested.parent_path(), nested.parent_path().parent_path()})
    EXPECT_EQ(mode(made), fs::perms::owner_all) << made;
  EXPECT_EQ(mode(root_), existing);
  // Calling again on a folder whose mode was changed shows that an existing target is accepted and
  // left as it is.
  fs::permissions(nested, fs::perms(0750));
  EXPECT_TRUE(create_folders(nested));
  EXPECT_TRUE(path_exists(nested));
  EXPECT_EQ(mode(nested), fs::perms(0750));

  ASSERT_TRUE(write_file(root_ / "file", "x"));
  // A regular file in the middle of the path gives ENOTDIR.
  auto failed = create_folders(root_ / "file" / "sub");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, ENOTDIR);
  EXPECT_EQ(failed.error().display_text(), "Not a directory (os error 20)");
}

TEST_F(TempFolder, WriteFileCreatesAndTruncates) {
  const auto file = root_ / "wireguard-installer.exe";
  EXPECT_FALSE(path_exists(file));
  ASSERT_TRUE(write_file(file, "long content"));
  // Shorter content with an embedded NUL replaces the longer content, which shows the file is
  // truncated and the bytes are written exactly.
  ASSERT_TRUE(write_file(file, std::string("s\0", 2)));
  EXPECT_EQ(slurp(file), std::string("s\0", 2));
  EXPECT_EQ(read_file(file), std::string("s\0", 2));
  auto missing = write_file(root_ / "no" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display_text(), "No such file or directory (os error 2)");
}

TEST_F(TempFolder, ExecutableFileGetsMode0755AlsoWhenReplacing) {
  const auto file = root_ / "wireguard-installer.exe";
  ASSERT_TRUE(write_file(file, "#!/bin/sh\necho ran\n", FileMode::executable));
  EXPECT_EQ(mode_of(file), 0755u);
  auto ran = run_process(file, {});
  ASSERT_TRUE(ran) << ran.error().display_text();
  EXPECT_EQ(ran->standard_output, "ran\n");

  // With the execute bits removed, writing again in executable mode restores 0755 on the existing
  // file.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_file(file, "#!/bin/sh\n", FileMode::executable));
  EXPECT_EQ(mode_of(file), 0755u);
  ASSERT_TRUE(write_file(root_ / "plain", "x"));
  // The default mode sets no execute bit for anyone.
  EXPECT_EQ(mode_of(root_ / "plain") & 0111, 0u);
}

TEST_F(TempFolder, PrivateFileIsOwnerOnlyAndReplacesAtomically) {
  const auto file = root_ / "session.json";
  // With umask 0, any bit that write_private_file did not clear itself would show; 0600
  // afterwards, over the old 0666 file, shows it sets the mode on its own.
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(write_file(file, "old secret"));
  ::chmod(file.c_str(), 0666);
  ASSERT_TRUE(write_private_file(file, "new secret", PrivateAccess::owner_only));
  ::umask(old_mask);
  EXPECT_EQ(slurp(file), "new secret");
  EXPECT_EQ(mode_of(file), 0600u);
  // owner_and_system also gives 0600 here.
  ASSERT_TRUE(
      write_private_file(root_ / "t.conf", "[Interface]\n", PrivateAccess::owner_and_system));
  EXPECT_EQ(mode_of(root_ / "t.conf"), 0600u);
  // Nothing but the two files: no temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2);
}

TEST_F(TempFolder, PrivateFileReplacesALinkNotItsTarget) {
  const auto target = root_ / "elsewhere";
  ASSERT_TRUE(write_file(target, "untouched"));
  // session.json is a link to another file; the write must replace the link itself.
  fs::create_symlink(target, root_ / "session.json");
  ASSERT_TRUE(write_private_file(root_ / "session.json", "secret", PrivateAccess::owner_only));
  EXPECT_EQ(slurp(target), "untouched");
  EXPECT_FALSE(fs::is_symlink(root_ / "session.json"));
  EXPECT_EQ(slurp(root_ / "session.json"), "secret");
}

TEST_F(TempFolder, FailedPrivateWriteLeavesTheOldFile) {
  // Renaming a file over a folder fails after the new content was written.
  const auto folder = root_ / "session.json";
  fs::create_directory(folder);
  auto failed = write_private_file(folder, "secret", PrivateAccess::owner_only);
  ASSERT_FALSE(failed);
  // The rename over the folder fails with EISDIR; the folder stays and the temporary file is gone,
  // so the folder is the only entry left.
  EXPECT_EQ(failed.error().os_code, EISDIR);
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  // A missing parent folder fails as well.
  EXPECT_FALSE(write_private_file(root_ / "missing" / "f", "x", PrivateAccess::owner_only));
}

TEST_F(TempFolder, RemoveFileTellsNotFoundApart) {
  ASSERT_TRUE(write_file(root_ / "f", "x"));
  EXPECT_EQ(remove_file(root_ / "f"), RemoveOutcome::removed);
  // A second removal reports not_found rather than an error.
  EXPECT_EQ(remove_file(root_ / "f"), RemoveOutcome::not_found);
  fs::create_directory(root_ / "d");
  auto failed = remove_file(root_ / "d");
  ASSERT_FALSE(failed);
  // remove_file does not remove folders and reports EISDIR.
  EXPECT_EQ(failed.error().os_code, EISDIR);
  EXPECT_FALSE(read_file(root_ / "f"));
}

TEST_F(TempFolder, ExistenceFollowsLinks) {
  ASSERT_TRUE(write_file(root_ / "wg.exe", "x"));
  fs::create_directory(root_ / "folder");
  fs::create_symlink(root_ / "wg.exe", root_ / "to-file");
  fs::create_symlink(root_ / "folder", root_ / "to-folder");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  fs::create_symlink(root_ / "dangling", root_ / "to-dangling");
  // Links count by what they finally point to: dangling links, and chains that end in one, do not
  // exist, and neither does a path through a regular file.
  const std::pair<const char*, bool> cases[] = {
      {"wg.exe", true},    {"folder", true},       {"to-file", true},  {"to-folder", true},
      {"dangling", false}, {"to-dangling", false}, {"missing", false}, {"wg.exe/x", false},
  };
  for (const auto& [name, exists] : cases) EXPECT_EQ(path_exists(root_ / name), exists) << name;
}

TEST_F(TempFolder, LeftoversOfPrivateWritesGoAndNothingElse) {
  const auto leftover = [&](const std::string& target, const char* digits) {
    // Temporary names take the form ".<target>.tmp-<digits>"; those removed here have exactly
    // sixteen lower-case hex digits.
    return root_ / ("." + target + ".tmp-" + digits);
  };
  // Decides which target names the cleaner may act on; here only session.json.
  const auto ours = [](const fs::path& target) { return target == "session.json"; };
  // What a killed write leaves: a private file under our temporary name.
  const fs::path doomed[] = {leftover("session.json", "0123456789abcdef"),
                             leftover("session.json", "ffffffffffffffff")};
  for (const auto& path : doomed) ASSERT_TRUE(write_file(path, "token"));
  // Everything else stays: other names, other files' temporaries, a link and a
  // folder under our name, and what lies below the folder.
  ASSERT_TRUE(write_file(root_ / "victim", "precious"));
  // Each kept name differs in one way: another target, upper-case digits, no leading dot, or
  // seventeen digits.
  const fs::path kept[] = {
      root_ / "session.json",
      leftover("other.json", "0123456789abcdef"),
      leftover("session.json", "0123456789ABCDEF"),
      root_ / "session.json.tmp-0123456789abcdef",
      leftover("session.json", "0123456789abcdef0"),
  };
  for (const auto& path : kept) ASSERT_TRUE(write_file(path, "keep"));
  const fs::path link = leftover("session.json", "1111111111111111");
  // A link under a leftover name must stay, and its target must not be touched.
  fs::create_symlink(root_ / "victim", link);
  const fs::path folder = leftover("session.json", "2222222222222222");
  fs::create_directories(folder);
  const fs::path below = root_ / "sub" / ".session.json.tmp-3333333333333333";
  fs::create_directories(below.parent_path());
  ASSERT_TRUE(write_file(below, "keep"));

  // Only the given folder is scanned, so the file under sub survives.
  remove_private_leftovers(root_, ours);
  for (const auto& path : doomed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(root_ / "victim"), "precious");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::exists(below));
  // A missing folder is no error.
  remove_private_leftovers(root_ / "missing", ours);
}

TEST_F(TempFolder, ATemporaryStillBeingWrittenSurvivesCleaning) {
  // Another instance's write holds the lock on its temporary until the rename;
  // a second descriptor holding it here is just as foreign to the cleaner.
  const fs::path busy = root_ / ".session.json.tmp-0123456789abcdef";
  ASSERT_TRUE(write_file(busy, "token"));
  // An exclusive flock on a separate descriptor marks the temporary as being written.
  const int writer = ::open(busy.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  const auto ours = [](const fs::path& target) { return target == "session.json"; };

  // The cleaner sees the lock and keeps the file.
  remove_private_leftovers(root_, ours);
  EXPECT_EQ(slurp(busy), "token");
  // The writer's own save goes on beside it.
  ASSERT_TRUE(write_private_file(root_ / "session.json", "new", PrivateAccess::owner_only));
  EXPECT_EQ(slurp(root_ / "session.json"), "new");
  // A writer that died released its lock with its descriptors: what it left goes.
  ::close(writer);
  remove_private_leftovers(root_, ours);
  // Once the descriptor is closed its lock is gone, so the leftover is removed.
  EXPECT_FALSE(fs::exists(busy));
  EXPECT_EQ(slurp(root_ / "session.json"), "new");
}

TEST(Random, FillsFromTheSystemSource) {
  std::array<std::uint8_t, 16> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  // Two 16-byte draws would match only with a chance of 1 in 2^128.
  EXPECT_NE(a, b);
  std::array<std::uint8_t, 0> none{};
  // A zero-length buffer succeeds.
  EXPECT_TRUE(fill_random(none));
}

TEST_F(TempFolder, PosixVerifierOnlyOpensTheFile) {
  // On POSIX the system verifier is the unchecked one, and verify only opens the file.
  EXPECT_NE(dynamic_cast<const UncheckedSignatureVerifier*>(&system_signature_verifier()), nullptr);
  ASSERT_TRUE(write_file(root_ / "installer.exe", "not signed at all"));
  auto verified = system_signature_verifier().verify(root_ / "installer.exe");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->path(), root_ / "installer.exe");
  // The handle is an open descriptor.
  EXPECT_GE(verified->native_handle(), 0);
  // The path moves along with the object.
  VerifiedFile moved = std::move(*verified);
  EXPECT_EQ(moved.path(), root_ / "installer.exe");

  auto missing = system_signature_verifier().verify(root_ / "missing.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display_text(), "No such file or directory (os error 2)");
}

TEST(IoError, TextOfANumberOrOwnDescription) {
  // The system text is followed by the number in parentheses; a custom error is its text alone.
  EXPECT_EQ(IoError::from_os(EACCES).display_text(),
            "Permission denied (os error " + std::to_string(EACCES) + ")");
  EXPECT_EQ(IoError::custom("program not found").display_text(), "program not found");
}

fs::path child_path() {
  // The helper program is built beside the test binary.
  return executable_path()->parent_path() / "qn_platform_test_child";
}

TEST(Process, CapturesLargeOutputOnBothPipes) {
  // Far beyond a pipe's buffer on both outputs at once.
  auto result = run_process(child_path(), {"3000000", "0"});
  ASSERT_TRUE(result) << result.error().display_text();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->standard_output, std::string(3000000, 'o'));
  EXPECT_EQ(result->standard_error, std::string(3000000, 'e'));
}

TEST(Process, ReportsExitCodesAndPassesArgumentsUnchanged) {
  for (const int code : {0, 1, 255}) {
    // Blanks, quotes, $ and * reach the child unchanged, with no shell expansion.
    auto result = run_process(child_path(), {"0", std::to_string(code), "a b \"c\" $HOME *"});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exit_code, code);
    EXPECT_EQ(result->standard_output, "a b \"c\" $HOME *");
    EXPECT_EQ(result->standard_error, "");
  }
  // A process killed by a signal has no exit code.
  auto killed = run_process("/bin/sh", {"-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, std::nullopt);
}

// Here programs write UTF-8: other bytes keep the valid parts of their text.
TEST(Process, OutputIsDecodedAsUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"状态: 4 RUNNING", "状态: 4 RUNNING"},
      {"\xC0\xE0\xD0\xCD: 4", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD: 4"},  // GBK
      // A line cut inside a character leaves the others as they are.
      {"拒绝访问。\n系统\xE6\x89\n正在关闭\n", "拒绝访问。\n系统\xEF\xBF\xBD\n正在关闭\n"},
  };
  for (const auto& [written, text] : cases) {
    auto result = run_process(child_path(), {"0", "0", written});
    ASSERT_TRUE(result) << result.error().display_text();
    // The raw output is byte-exact; only decode_child_output replaces anything.
    EXPECT_EQ(result->standard_output, written);
    EXPECT_EQ(decode_child_output(result->standard_output), text);
  }
}

TEST_F(TempFolder, StartFailuresCarryTheSystemText) {
  auto missing = run_process(root_ / "wireguard.exe", {"/dumplog"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display_text(), "No such file or directory (os error 2)");

  // A script without execute permission gives EACCES.
  std::ofstream(root_ / "not-executable") << "#!/bin/sh\n";
  auto refused = run_process(root_ / "not-executable", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display_text(), "Permission denied (os error 13)");
}

TEST_F(TempFolder, BareNamesSearchExecutableFolderThenPathNeverCurrentFolder) {
  EnvGuard path_guard("PATH");
  const auto on_path = root_ / "bin";
  const auto cwd = root_ / "cwd";
  fs::create_directories(on_path);
  fs::create_directories(cwd);
  make_script(on_path / "qn_platform_test_child", "echo from-path");
  make_script(on_path / "qn-only-on-path", "echo only-on-path; echo err >&2; exit 3");
  make_script(cwd / "qn-only-in-cwd", "echo cwd");
  // PATH holds an empty entry, "." and the relative "cwd", any of which could name the current
  // folder; none of them is searched.
  set_env_var("PATH", on_path.native() + "::.:cwd");
  const auto saved_cwd = fs::current_path();
  fs::current_path(cwd);

  // The copy on PATH does not win over the program beside the executable.
  EXPECT_EQ(find_program("qn_platform_test_child"), child_path());
  auto from_path = run_process("qn-only-on-path", {});
  ASSERT_TRUE(from_path);
  EXPECT_EQ(from_path->standard_output, "only-on-path\n");
  EXPECT_EQ(from_path->standard_error, "err\n");
  EXPECT_EQ(from_path->exit_code, 3);

  auto in_cwd = run_process("qn-only-in-cwd", {});
  // Goes back to the old folder before the asserts, so a failure does not leave the process inside
  // a folder that TearDown removes.
  fs::current_path(saved_cwd);
  ASSERT_FALSE(in_cwd);
  EXPECT_EQ(in_cwd.error().display_text(), "program not found");
  // Not being found is not a system error, so there is no os code.
  EXPECT_FALSE(in_cwd.error().os_code);
}

}  // namespace
}  // namespace qn::platform
