// The Windows platform layer against the real system calls (under Wine in CI).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <set>
#include <string>

#include "own_folder.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/os_string.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/signature.hpp"

namespace qn::platform {
namespace {

namespace fs = std::filesystem;

TEST(WindowsOsString, RoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(os_string_from_utf8("C:\\Users\\张三\\AppData"), L"C:\\Users\\\u5F20\u4E09\\AppData");
  EXPECT_EQ(display_text(L"\u62D2\u7EDD\U0001F512"), "拒绝\U0001F512");
  // A high surrogate with no low one after it is not valid UTF-16; display_text is expected to put
  // one U+FFFD in its place and keep the characters on either side.
  const std::wstring lone{L'a', static_cast<wchar_t>(0xD800), L'b'};
  EXPECT_EQ(display_text(lone), "a\uFFFDb");
  EXPECT_EQ(display_path(fs::path(L"C:\\x\\\u00E9.conf")), "C:\\x\\é.conf");
}

TEST(WindowsEnv, SetEmptyUnsetAndUnicode) {
  const std::string name = "QN_WINDOWS_ENV_TEST";
  // Unsetting first keeps a value left in the environment by an earlier run from failing the
  // opening check.
  unset_env_var(name);
  EXPECT_FALSE(env_var(name).has_value());
  set_env_var(name, L"");
  ASSERT_TRUE(env_var(name).has_value());  // empty counts as set
  EXPECT_EQ(*env_var(name), L"");
  const std::wstring long_value(5000, L'\u8DEF');  // beyond the first buffer
  set_env_var(name, long_value);
  EXPECT_EQ(env_var(name), long_value);
  set_env_var(name, L" spaced value ");
  EXPECT_EQ(env_var(name), L" spaced value ");  // unchanged, not trimmed
  unset_env_var(name);
  EXPECT_FALSE(env_var(name).has_value());
}

TEST(WindowsRandom, FillsBuffers) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(fill_random(a).has_value());
  ASSERT_TRUE(fill_random(b).has_value());
  // Two independent 64-byte fills come out equal only by a vanishing chance, so equality here
  // means the buffers were not filled.
  EXPECT_NE(a, b);
  // An empty span is a valid request and must succeed without touching anything.
  EXPECT_TRUE(fill_random(std::span<std::uint8_t>()).has_value());
}

TEST(WindowsPaths, JoinPath) {
  struct Case {
    const wchar_t* base;
    const char* part;
    const wchar_t* joined;
  };
  // join_path adds a backslash only when the base does not already end in a separator of either
  // kind; "C:" stays drive-relative ("C:wg.exe"), an empty base gives the part alone, and the
  // UTF-8 part arrives as UTF-16.
  const Case cases[] = {
      {L"C:\\Users\\x\\AppData\\Local", "VOVED", L"C:\\Users\\x\\AppData\\Local\\VOVED"},
      {L"C:\\Program Files\\", "WireGuard", L"C:\\Program Files\\WireGuard"},
      {L"C:/data/", "a", L"C:/data/a"},
      {L"C:", "wg.exe", L"C:wg.exe"},
      {L"", "rel", L"rel"},
      {L"D:\\\u6570\u636E", "会话.json", L"D:\\\u6570\u636E\\\u4F1A\u8BDD.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(join_path(c.base, c.part).native(), c.joined) << c.part;
}

TEST(WindowsPaths, SystemFolders) {
  const auto local = local_app_data_folder();
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(local->is_absolute()) << display_path(*local);
  EXPECT_TRUE(fs::is_directory(*local)) << display_path(*local);

  const fs::path temp = temp_folder();
  EXPECT_TRUE(temp.is_absolute()) << display_path(temp);
  EXPECT_TRUE(fs::is_directory(temp)) << display_path(temp);
  // temp_folder is expected to strip the trailing backslash, so joining onto it never doubles a
  // separator.
  EXPECT_NE(temp.native().back(), L'\\');

  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // The name is this test binary's own, so the path must be the running process's image and not
  // some other module's.
  EXPECT_EQ(exe->filename(), fs::path(L"windows_platform_test.exe"));
  EXPECT_TRUE(path_exists(*exe));
}

TEST(WindowsPaths, KnownFolderIgnoresTheVariableAndTempFolderFollowsTmp) {
  const auto known = local_app_data_folder();
  ASSERT_TRUE(known.has_value());
  const auto saved_local = env_var("LOCALAPPDATA");
  const auto saved_tmp = env_var("TMP");
  // Spaces and Chinese characters in the folder name check that temp_folder passes the variable's
  // text through without splitting or recoding it.
  const fs::path tmp = own_folder(*known, L"qn temp \u4E34\u65F6 ");
  set_env_var("LOCALAPPDATA", L"C:\\elsewhere");
  // The trailing backslash is added on purpose: the later check expects temp_folder to drop it.
  set_env_var("TMP", tmp.native() + L"\\");
  const auto looked_up = local_app_data_folder();
  const fs::path temp = temp_folder();
  // Both variables are restored before any check runs, so a failing check cannot leave later tests
  // with a redirected TMP or LOCALAPPDATA.
  saved_local ? set_env_var("LOCALAPPDATA", *saved_local) : unset_env_var("LOCALAPPDATA");
  saved_tmp ? set_env_var("TMP", *saved_tmp) : unset_env_var("TMP");
  fs::remove_all(tmp);

  EXPECT_EQ(looked_up, known);             // the session store's folder is the known folder's
  EXPECT_EQ(temp.native(), tmp.native());  // without the trailing separator
}

class WindowsFs : public ::testing::Test {
 protected:
  // Each case gets a fresh, uniquely named folder, so parallel runs and sibling builds never see
  // each other's files.
  void SetUp() override { root_ = own_temp_folder("qn-fs-test-"); }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing inside TearDown.
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_F(WindowsFs, CreateFoldersNestedExistingAndBlocked) {
  const fs::path deep = root_ / L"\u96A7\u9053" / "wireguard" / "tunnels";
  ASSERT_TRUE(create_folders(deep).has_value());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_folders(deep).has_value());  // already there

  const fs::path file = root_ / "plain";
  ASSERT_TRUE(write_file(file, "x").has_value());
  // A file in the middle of the path makes creation fail partway; the error must still carry the
  // system's code.
  const auto blocked = create_folders(file / "below");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().os_code.has_value());
  // Asking for a folder where a file stands is an error, unlike asking again for an existing
  // folder.
  const auto over_file = create_folders(file);
  ASSERT_FALSE(over_file.has_value());
  EXPECT_EQ(over_file.error().os_code, ERROR_ALREADY_EXISTS);
}

TEST_F(WindowsFs, WriteReadRemove) {
  ASSERT_TRUE(create_folders(root_).has_value());
  const fs::path file = root_ / L"\u4F1A\u8BDD.json";
  // The length is given explicitly because the literal holds a NUL byte: built from a plain
  // pointer the string would end at "line2\r\n". Counting 6 + 5 + 2 + 1 + 1 + 4 gives 19.
  const std::string bytes("line1\nline2\r\n\0\xff end", 19);
  ASSERT_TRUE(write_file(file, bytes).has_value());
  EXPECT_EQ(read_file(file), bytes);  // bytes unchanged: no text-mode line ends
  ASSERT_TRUE(write_file(file, "short").has_value());
  EXPECT_EQ(read_file(file), "short");  // replaced, not appended

  // remove_file tells a removed file apart from one that was not there, and a missing parent
  // folder also counts as not found rather than as an error.
  EXPECT_EQ(remove_file(file), RemoveOutcome::removed);
  EXPECT_EQ(remove_file(file), RemoveOutcome::not_found);
  EXPECT_EQ(remove_file(root_ / "no-folder" / "x"), RemoveOutcome::not_found);

  const auto missing = read_file(file);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code, ERROR_FILE_NOT_FOUND);
  // ERROR_FILE_NOT_FOUND is 2, which display_text is expected to append in the same " (os error
  // N)" form as other OS errors.
  EXPECT_TRUE(missing.error().display_text().ends_with(" (os error 2)"));
  EXPECT_FALSE(write_file(root_ / "no-folder" / "x", "x").has_value());
}

// The SIDs that the file's access list grants anything to.
std::set<std::wstring> granted_sids(const fs::path& file) {
  // dacl points into the descriptor, so only the descriptor is freed; on any failure the set comes
  // back empty.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::set<std::wstring> sids;
  if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return sids;
  }
  // A file with no access list at all (null dacl) yields an empty set instead of a crash.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Deny entries and other entry types are skipped, so only accounts that are granted something
    // are counted; the set collapses an account granted twice into one.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &text)) {
      sids.insert(text);
      LocalFree(text);
    }
  }
  LocalFree(descriptor);
  return sids;
}

TEST_F(WindowsFs, PrivateFileReplacesAtomically) {
  ASSERT_TRUE(create_folders(root_).has_value());
  const fs::path tunnel = root_ / "qn-node.conf";
  ASSERT_TRUE(write_file(tunnel, "old content that is longer").has_value());
  // The new content is shorter than the old, so reading back exactly "[Interface]\n" shows the
  // file was replaced and not overwritten in place.
  ASSERT_TRUE(write_private_file(tunnel, "[Interface]\n", PrivateAccess::owner_and_system));
  EXPECT_EQ(read_file(tunnel), "[Interface]\n");
  ASSERT_TRUE(write_private_file(root_ / "session.json", "{}", PrivateAccess::owner_only));
  EXPECT_EQ(read_file(root_ / "session.json"), "{}");

  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_)) ++entries;
  // Exactly the two target files remain, so each private write renamed or removed its temporary.
  EXPECT_EQ(entries, 2u);  // no temporary file left behind

  const auto no_folder =
      write_private_file(root_ / "missing" / "x.conf", "k", PrivateAccess::owner_and_system);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().os_code, ERROR_PATH_NOT_FOUND);
}

bool running_under_wine() {
  // ntdll.dll under Wine exports wine_get_version; Windows' own ntdll has no such export.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(WindowsFs, PrivateFileAccessList) {
  ASSERT_TRUE(create_folders(root_).has_value());
  const fs::path tunnel = root_ / "qn-node.conf";
  const fs::path session = root_ / "session.json";
  ASSERT_TRUE(write_private_file(tunnel, "[Interface]\n", PrivateAccess::owner_and_system));
  ASSERT_TRUE(write_private_file(session, "{}", PrivateAccess::owner_only));

  const std::set<std::wstring> tunnel_sids = granted_sids(tunnel);
  const std::set<std::wstring> session_sids = granted_sids(session);
  // Wine (without security descriptors kept in extended attributes) answers
  // with an access list made from the Unix mode bits, not the one given at
  // creation; then only Windows itself can show this.
  if (running_under_wine() && session_sids.size() != 1) {
    GTEST_SKIP() << "Wine did not keep the access list given at creation: it reports "
                 << session_sids.size() << " granted accounts for an owner-only file";
  }
  EXPECT_TRUE(tunnel_sids.contains(L"S-1-5-18")) << "local system";
  EXPECT_TRUE(tunnel_sids.contains(L"S-1-5-32-544")) << "Administrators";
  // The tunnel's list holds three accounts: local system, Administrators and one more not named
  // here; the owner-only session file holds just one.
  EXPECT_EQ(tunnel_sids.size(), 3u);
  EXPECT_EQ(session_sids.size(), 1u);
  EXPECT_FALSE(session_sids.contains(L"S-1-5-18"));
}

// A symbolic link, when the system lets this user make one. Wine reports
// success without making any, so the entry is looked for (the search lists a
// link itself, never its target).
bool make_link(const fs::path& link, const fs::path& target, bool folder) {
  // The flag lets a non-elevated user make links where the system permits it; without it only
  // privileged accounts can.
  constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const DWORD flags = UNPRIVILEGED | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
  WIN32_FIND_DATAW found{};
  // FindFirstFileW describes the entry itself without following it, so the reparse-point attribute
  // proves a link really exists.
  const HANDLE search = FindFirstFileW(link.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

TEST_F(WindowsFs, ExistenceFollowsLinks) {
  ASSERT_TRUE(create_folders(root_ / "folder").has_value());
  ASSERT_TRUE(write_file(root_ / "wg.exe", "x").has_value());
  if (!make_link(root_ / "to-file", root_ / "wg.exe", false)) {
    GTEST_SKIP() << "this system makes no symbolic links for this user";
  }
  ASSERT_TRUE(make_link(root_ / "to-folder", root_ / "folder", true));
  ASSERT_TRUE(make_link(root_ / "dangling", root_ / "gone.exe", false));
  const std::pair<const char*, bool> cases[] = {
      {"wg.exe", true},    {"folder", true},    {"to-file", true},
      {"to-folder", true}, {"dangling", false}, {"missing", false},
  };
  // path_exists follows links: a link to an existing file or folder counts, while a dangling link
  // counts as missing even though its entry is there.
  for (const auto& [name, exists] : cases) EXPECT_EQ(path_exists(root_ / name), exists) << name;
}

TEST_F(WindowsFs, LeftoversOfPrivateWritesGoAndNothingElse) {
  ASSERT_TRUE(create_folders(root_ / "sub").has_value());
  // The predicate receives the target name that a leftover's name points back to, and decides
  // whether that target belongs to the caller.
  const auto ours = [](const fs::path& target) { return target == L"session.json"; };
  const fs::path doomed[] = {root_ / ".session.json.tmp-0123456789abcdef",
                             root_ / ".session.json.tmp-ffffffffffffffff"};
  // Kept are the target itself, a leftover of another target, a name with 15 hex digits instead of
  // 16, and a matching name one folder down: only exact names in the given folder itself may go.
  const fs::path kept[] = {root_ / "session.json", root_ / ".other.json.tmp-0123456789abcdef",
                           root_ / ".session.json.tmp-0123456789abcde",
                           root_ / "sub" / ".session.json.tmp-0123456789abcdef"};
  for (const auto& path : doomed) ASSERT_TRUE(write_file(path, "token").has_value());
  for (const auto& path : kept) ASSERT_TRUE(write_file(path, "keep").has_value());
  const fs::path folder = root_ / ".session.json.tmp-2222222222222222";
  ASSERT_TRUE(create_folders(folder).has_value());
  ASSERT_TRUE(write_file(root_ / "victim", "precious").has_value());
  const fs::path link = root_ / ".session.json.tmp-1111111111111111";
  // A matching name that is a link must be left alone, and the file it points to must keep its
  // content.
  const bool linked = make_link(link, root_ / "victim", false);

  remove_private_leftovers(root_, ours);
  for (const auto& path : doomed) EXPECT_FALSE(path_exists(path)) << display_path(path);
  for (const auto& path : kept) EXPECT_EQ(read_file(path), "keep") << display_path(path);
  EXPECT_TRUE(fs::is_directory(folder));
  if (linked) {
    EXPECT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_EQ(read_file(root_ / "victim"), "precious");
}

TEST_F(WindowsFs, ATemporaryStillBeingWrittenSurvivesCleaning) {
  // Another instance's write keeps its temporary open, unshared, until the rename.
  ASSERT_TRUE(create_folders(root_).has_value());
  const fs::path busy = root_ / ".session.json.tmp-0123456789abcdef";
  ASSERT_TRUE(write_file(busy, "token").has_value());
  // Share mode 0 with DELETE access stands in for a live writer: no other open, rename or delete
  // of this file can succeed while the handle is held.
  const HANDLE writer = CreateFileW(busy.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const auto ours = [](const fs::path& target) { return target == L"session.json"; };

  // Cleaning must pass over the busy temporary without failing, since it cannot tell a live writer
  // from a dead one by name alone.
  remove_private_leftovers(root_, ours);
  EXPECT_TRUE(path_exists(busy));
  // The writer's own save goes on beside it.
  ASSERT_TRUE(
      write_private_file(root_ / "session.json", "new", PrivateAccess::owner_only).has_value());
  EXPECT_EQ(read_file(root_ / "session.json"), "new");
  // A writer that died closed its handles: what it left goes.
  CloseHandle(writer);
  // With the handle closed the same name is now removable, as it would be after a writer exited.
  remove_private_leftovers(root_, ours);
  EXPECT_FALSE(path_exists(busy));
  EXPECT_EQ(read_file(root_ / "session.json"), "new");
}

TEST(WindowsSignature, UnsignedAndMissingFilesAreRejected) {
  // This test program carries no signature; a missing file has none either.
  for (const fs::path& file : {*executable_path(), temp_folder() / "qn-no-such-installer.exe"}) {
    const auto verdict = system_signature_verifier().verify(file);
    ASSERT_FALSE(verdict.has_value()) << display_path(file);
    const std::string reason = verdict.error().display_text();
    // Both an unsigned file and a missing one must fail with a reason that carries the system's
    // error code.
    EXPECT_TRUE(reason.find("(os error ") != std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace qn::platform
