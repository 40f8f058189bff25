/*
 * Tests the desktop session store against a temporary user set up by TempUser. resolve picks the
 * folder from XDG_DATA_HOME or HOME and creates it. load accepts pretty JSON or an array form, and
 * falls back to the signed-out snapshot for any unreadable file while leaving the file as it is.
 * save writes privately through a temporary name that is renamed into place. Further tests cover
 * the fixed-name compatibility store, the cleanup of leftovers from interrupted saves, and the
 * format of new device fingerprints.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "session/session_store.hpp"
#include "support/controller_fixture.hpp"

namespace qn::test {
namespace {

// A fully filled signed-in snapshot, used both as input to save and as the expected load result;
// its fields are positional, so their order must match the records' declarations.
AuthSnapshot signed_in_session() {
  SessionUser user{"usr_0001",  "demo@quenli.test", "user", "QNDEMO", "active",
                   "QN-100245", "季付套餐",         42,     5,        "2026-01-01T00:00:00Z"};
  SessionSubscription subscription{"sub_1",
                                   "plan-quarterly",
                                   "季付套餐",
                                   5,
                                   "active",
                                   "2026-01-01T00:00:00Z",
                                   "2026-04-01T00:00:00Z"};
  return AuthSnapshot{true, "tok-123", user, subscription, "win-fixed"};
}

class SessionStoreTest : public TempUser {};

TEST_F(SessionStoreTest, ResolvesUnderLocalAppDataAndCreatesTheFolder) {
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(store->path(), session_file());
  EXPECT_TRUE(fs::is_directory(voved()));
  // The folder is created owner-only, with mode 0700.
  EXPECT_EQ(mode_of(voved()), 0700u);
  // Resolving creates only the folder; the session file appears on the first save.
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(SessionStoreTest, ResolveFallsBackToHomeAndFailsWithoutEither) {
  // A relative XDG_DATA_HOME is ignored, and the store falls back to .local/share under HOME.
  env_.set("XDG_DATA_HOME", "relative/data");
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), home_ / ".local/share/VOVED/session.json");

  env_.set("XDG_DATA_HOME", std::nullopt);
  env_.set("HOME", std::nullopt);
  auto missing = SessionStore::resolve();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "local_app_data_missing");
  EXPECT_EQ(missing.error().message,
            "LOCALAPPDATA is not available, so the desktop session store cannot be resolved.");
}

TEST_F(SessionStoreTest, ResolveFailsWhenAFileStandsWhereTheFolderShould) {
  write_text(voved(), "not a folder");
  auto store = SessionStore::resolve();
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().code, "io_error");
}

TEST_F(SessionStoreTest, UnreadableContentLoadsAsTheEmptySessionAndStaysOnDisk) {
  const std::string pretty = json::to_pretty(signed_in_session());
  // Each case is written, then loaded: the result must be the signed-out snapshot and the file
  // must stay byte for byte the same. Even a leading byte-order mark, or text after an otherwise
  // valid value, makes the file unreadable.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"truncated", pretty.substr(0, pretty.size() / 2)},
      {"not UTF-8", "{\"loggedIn\": false, \"token\": \"\xff\xfe\"}"},
      {"text after the value", pretty + "\nx"},
      {"no loggedIn", "{\"token\": \"t\"}"},
      {"byte-order mark", "\xEF\xBB\xBF" + pretty},
      {"wrong type", "{\"loggedIn\": \"yes\"}"},
  };
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store);
  for (const auto& [name, text] : cases) {
    write_text(session_file(), text);
    EXPECT_EQ(store->load(), AuthSnapshot::signed_out()) << name;
    EXPECT_EQ(read_text(session_file()), text) << name;
  }
  fs::remove(session_file());
  // A missing file also loads as signed out rather than as an error.
  EXPECT_EQ(store->load(), AuthSnapshot::signed_out());
}

TEST_F(SessionStoreTest, ExtraMembersAndArrayFormAreRead) {
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store);
  // Unknown members such as theme are ignored and trailing whitespace is accepted; user and
  // subscription, being absent, load as nullopt.
  write_text(session_file(),
             "{\"loggedIn\": true, \"token\": \"t\", \"theme\": \"dark\", "
             "\"deviceFingerprint\": \"win-x\"}\r\n\t ");
  EXPECT_EQ(store->load(), (AuthSnapshot{true, "t", std::nullopt, std::nullopt, "win-x"}));

  // The array form gives the same fields by position: loggedIn, token, user, subscription,
  // fingerprint.
  write_text(session_file(), "[true, \"t\", null, null, \"win-y\"]");
  EXPECT_EQ(store->load(), (AuthSnapshot{true, "t", std::nullopt, std::nullopt, "win-y"}));
}

// A session file exactly as version 0.1.0 wrote it, never to be edited: a member the
// records gain later must leave it loading (optional, not required), or an upgrade would
// sign every user out without a word.
TEST_F(SessionStoreTest, TheFileAnEarlierVersionWroteStillLoads) {
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store);
  const std::string frozen = read_text(QN_FROZEN_SESSION_FILE);
  write_text(session_file(), frozen);
  AuthSnapshot expected = signed_in_session();
  // The frozen file carries its own fingerprint, so that is the only field that differs from
  // signed_in_session.
  expected.device_fingerprint = "win-4f6c2a9e-1b3d-4c8a-9e2f-5a7b3c1d0e9f";
  EXPECT_EQ(store->load(), expected);
  EXPECT_EQ(read_text(session_file()), frozen);
}

TEST_F(SessionStoreTest, SaveWritesThePrettyTextPrivatelyAndReplacesTheFile) {
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store);
  // A file left readable by others is replaced and restricted.
  write_text(session_file(), "old");
  // An existing file left at 0644 must come out at 0600 after a save.
  fs::permissions(session_file(), fs::perms(0644));

  const AuthSnapshot session = signed_in_session();
  ASSERT_TRUE(store->save(session));
  EXPECT_EQ(read_text(session_file()), json::to_pretty(session));
  EXPECT_EQ(mode_of(session_file()), 0600u);
  EXPECT_EQ(store->load(), session);

  ASSERT_TRUE(store->save(AuthSnapshot::signed_out()));
  EXPECT_EQ(store->load(), AuthSnapshot::signed_out());
  EXPECT_EQ(mode_of(session_file()), 0600u);
  // Nothing but the session file is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(voved()))
    names.push_back(entry.path().filename().string());
  // The temporary file is renamed onto session.json, so exactly one name remains in the folder.
  EXPECT_EQ(names, std::vector<std::string>{"session.json"});
}

TEST_F(SessionStoreTest, AFailedSaveReportsIoErrorAndLeavesNoPartialFile) {
  auto store = SessionStore::resolve();
  ASSERT_TRUE(store);
  // A folder where the file should be: the rename over it fails.
  fs::create_directories(session_file() / "keep");
  auto saved = store->save(signed_in_session());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "io_error");
  EXPECT_NE(saved.error().message.find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(session_file() / "keep"));
  // The only entry left is that directory, so the failed save removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(voved()), fs::directory_iterator()), 1);

  // The folder removed while running: every save fails.
  fs::remove_all(voved());
  saved = store->save(signed_in_session());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "io_error");
}

TEST_F(SessionStoreTest, CompatibilityFileIsPrivateAndNeverFollowsALink) {
  // The compatibility store uses a fixed name in the shared temporary folder.
  const SessionStore store = SessionStore::compatibility();
  EXPECT_EQ(store.path(), compat_file());

  // Someone plants a link to a file of the user's at the fixed name.
  const fs::path victim = home_ / "victim.txt";
  write_text(victim, "precious");
  fs::create_symlink(victim, compat_file());

  ASSERT_TRUE(store.save(signed_in_session()));
  // The link is replaced by a real file rather than written through, so the file it pointed at
  // stays unchanged.
  EXPECT_EQ(read_text(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(compat_file()));
  EXPECT_EQ(mode_of(compat_file()), 0600u);
  EXPECT_EQ(read_text(compat_file()), json::to_pretty(signed_in_session()));
}

TEST_F(SessionStoreTest, TheNextSaveRemovesWhatInterruptedSavesLeftAndNothingElse) {
  struct Case {
    SessionStore store;
    fs::path folder;
  };
  // The compatibility file lives in the shared temporary folder: only names
  // made for it go there, not those of another program's file.
  const Case cases[] = {{*SessionStore::resolve(), voved()},
                        {SessionStore::compatibility(), temp_}};
  for (const Case& c : cases) {
    const std::string name = c.store.path().filename().string();
    const fs::path doomed[] = {c.folder / ("." + name + ".tmp-0123456789abcdef"),
                               c.folder / ("." + name + ".tmp-fedcba9876543210")};
    const fs::path kept[] = {c.folder / ("." + name + ".tmp-notours"),
                             c.folder / (".other.json.tmp-0123456789abcdef"),
                             c.folder / (name + ".bak")};
    for (const auto& path : doomed) write_text(path, "tok-old");
    for (const auto& path : kept) write_text(path, "keep");
    const fs::path victim = home_ / "victim.txt";
    write_text(victim, "precious");
    const fs::path link = c.folder / ("." + name + ".tmp-1111111111111111");
    fs::create_symlink(victim, link);

    ASSERT_TRUE(c.store.save(signed_in_session())) << name;
    for (const auto& path : doomed) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_EQ(read_text(path), "keep") << path;
    EXPECT_TRUE(fs::is_symlink(link)) << name;
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_EQ(read_text(c.store.path()), json::to_pretty(signed_in_session()));
  }
}

// 40 characters are the four of "win-" plus the 36 of a UUID; the third group starts with 4 (the
// version), and the fourth starts with 8, 9, a or b.
TEST(DeviceFingerprint, IsWinFollowedByALowerCaseVersion4Uuid) {
  const std::regex form("win-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto fingerprint = new_device_fingerprint();
    ASSERT_TRUE(fingerprint);
    ASSERT_EQ(fingerprint->size(), 40u);
    ASSERT_TRUE(std::regex_match(*fingerprint, form)) << *fingerprint;
    seen.insert(*fingerprint);
  }
  // All 200 draws must differ, so no value repeats within the run.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace qn::test
