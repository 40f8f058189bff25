/*
 * Tests the account commands through a real controller against the service double: sign-in,
 * registration, verification codes and sign-out. Each test checks what is sent, what is written to
 * the session file and what desktop_get_auth reports afterwards. The device fingerprint is not
 * chosen by the tests, so fingerprint_in reads it back out of the posted bodies. Several tests
 * break the session folder on purpose to show that memory keeps a change even when the file write
 * or delete fails. Scenarios replace a path's answers to reach the size limit and the failing
 * statuses.
 */
#include <gtest/gtest.h>

#include <regex>

#include "commands/account_commands.hpp"
#include "support/controller_fixture.hpp"

namespace qn::test {
namespace {

using qn::testing::Scenario;

// Sign-in for the double's demo account, with plan, invite code and verification code all left
// empty.
AuthRequest demo_login(std::string password = "demo-pass-123") {
  return AuthRequest{"demo@quenli.test", std::move(password), std::nullopt, std::nullopt,
                     std::nullopt};
}

// Returns the first deviceFingerprint value in a compact body, or empty text when there is none.
// The pattern stops at the first quote, so it assumes the value holds no escaped quote.
std::string fingerprint_in(const std::string& body) {
  std::smatch match;
  const std::regex member("\"deviceFingerprint\":\"([^\"]*)\"");
  return std::regex_search(body, match, member) ? match[1].str() : std::string();
}

// Text that does not parse gives a default AuthSnapshot, so a comparison fails instead of the test
// stopping.
AuthSnapshot stored(const fs::path& file) {
  auto session = json::read_text<AuthSnapshot>(read_text(file));
  return session ? *session : AuthSnapshot{};
}

class AccountCommands : public ServiceUser {};

// The fingerprint is generated by the command and appears in the body in sorted position. The
// saved file is the pretty JSON of the result, with mode 0600, and equals what desktop_get_auth
// returns.
TEST_F(AccountCommands, FirstSignInWritesTheFingerprintThenTheSession) {
  ManagedVpnController state = make_controller();
  EXPECT_FALSE(fs::exists(session_file()));

  auto result = desktop_login(state, demo_login());
  ASSERT_TRUE(result) << result.error().details.value_or(result.error().message);

  const auto sent = requests_to("/api/auth/login");
  ASSERT_EQ(sent.size(), 1u);
  const std::string fingerprint = fingerprint_in(sent[0].body);
  EXPECT_EQ(sent[0].body, "{\"deviceFingerprint\":\"" + fingerprint +
                              R"(","email":"demo@quenli.test","password":"demo-pass-123"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("Authorization"));

  EXPECT_TRUE(result->logged_in);
  EXPECT_TRUE(result->token && !result->token->empty());
  ASSERT_TRUE(result->user);
  EXPECT_EQ(result->user->email, "demo@quenli.test");
  ASSERT_TRUE(result->subscription);
  EXPECT_EQ(result->subscription->plan_id, "plan-quarterly");
  EXPECT_EQ(result->device_fingerprint, fingerprint);

  EXPECT_EQ(read_text(session_file()), json::to_pretty(*result));
  EXPECT_EQ(mode_of(session_file()), 0600u);
  EXPECT_EQ(desktop_get_auth(state), *result);
}

// Even after a 401, the file holds the signed-out snapshot with the fingerprint that was sent, so
// the fingerprint is saved on its own. The retry then sends the same fingerprint.
TEST_F(AccountCommands, RefusedSignInKeepsOnlyTheNewFingerprint) {
  ManagedVpnController state = make_controller();
  auto result = desktop_login(state, demo_login("wrong-password"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            errors::api_request_failed("HTTP status client error (401 Unauthorized) for url (" +
                                       service_.base_url() + "/api/auth/login)"));

  const std::string fingerprint = fingerprint_in(requests_to("/api/auth/login")[0].body);
  const AuthSnapshot expected{false, std::nullopt, std::nullopt, std::nullopt, fingerprint};
  EXPECT_EQ(stored(session_file()), expected);
  EXPECT_EQ(desktop_get_auth(state), expected);

  // The next attempt reuses it.
  ASSERT_TRUE(desktop_login(state, demo_login()));
  EXPECT_EQ(fingerprint_in(requests_to("/api/auth/login")[1].body), fingerprint);
}

// An empty stored fingerprint is sent as is, not replaced by a fresh one.
TEST_F(AccountCommands, AStoredFingerprintIsReusedEvenWhenEmpty) {
  fs::create_directories(voved());
  write_text(session_file(), R"({"loggedIn": false, "deviceFingerprint": ""})");
  ManagedVpnController state = make_controller();
  ASSERT_TRUE(desktop_login(state, demo_login()));
  EXPECT_EQ(requests_to("/api/auth/login")[0].body,
            R"({"deviceFingerprint":"","email":"demo@quenli.test","password":"demo-pass-123"})");
}

// The account added here has no plan. Signing in over an existing session replaces it, and the
// missing subscription is written to the file as an explicit null.
TEST_F(AccountCommands, SignInWithoutSubscriptionAndAsAnotherAccount) {
  qn::testing::Account other = qn::testing::demo_account();
  other.email = "free@quenli.test";
  other.password = "free-pass-123";
  other.plan_id.reset();
  service_.add_account(other);

  ManagedVpnController state = make_controller();
  ASSERT_TRUE(desktop_login(state, demo_login()));
  auto result = desktop_login(state, AuthRequest{"free@quenli.test", "free-pass-123", std::nullopt,
                                                 std::nullopt, std::nullopt});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->user->email, "free@quenli.test");
  EXPECT_FALSE(result->subscription);
  EXPECT_NE(read_text(session_file()).find("\"subscription\": null"), std::string::npos);
}

// The code is registered with the double first. Missing optional members are sent as null rather
// than dropped, so the body always has six members in byte order.
TEST_F(AccountCommands, RegistrationSendsSixMembersWithNullForWhatIsMissing) {
  ManagedVpnController state = make_controller();
  service_.set_verification_code("246810");
  ASSERT_TRUE(desktop_send_verification_code(state, {"new@quenli.test", std::nullopt}));

  auto result = desktop_register(state, AuthRequest{.email = "new@quenli.test",
                                                    .password = "new-pass-123",
                                                    .plan_id = std::nullopt,
                                                    .invite_code = std::nullopt,
                                                    .verification_code = "246810"});
  ASSERT_TRUE(result) << result.error().details.value_or("");
  const auto sent = requests_to("/api/auth/register");
  ASSERT_EQ(sent.size(), 1u);
  const std::string fingerprint = fingerprint_in(sent[0].body);
  EXPECT_EQ(sent[0].body,
            "{\"deviceFingerprint\":\"" + fingerprint +
                R"(","email":"new@quenli.test","inviteCode":null,)"
                R"("password":"new-pass-123","planId":null,"verificationCode":"246810"})");
  EXPECT_TRUE(result->logged_in);
  EXPECT_EQ(result->user->email, "new@quenli.test");
  EXPECT_FALSE(result->subscription);
  EXPECT_EQ(stored(session_file()), *result);

  // Everything given, an empty invite code kept as empty text.
  (void)desktop_register(state, AuthRequest{.email = "x@quenli.test",
                                            .password = "p",
                                            .plan_id = "plan-monthly",
                                            .invite_code = "",
                                            .verification_code = std::nullopt});
  // The second body reuses the fingerprint from the first registration. An empty invite code is
  // sent as empty text and the missing verification code as null.
  EXPECT_EQ(requests_to("/api/auth/register")[1].body,
            "{\"deviceFingerprint\":\"" + fingerprint +
                R"(","email":"x@quenli.test","inviteCode":"","password":"p",)"
                R"("planId":"plan-monthly","verificationCode":null})");
}

// An unset purpose is sent as "register", while an empty or other purpose is sent as given. None
// of these calls writes a session or leaves the signed-out state.
TEST_F(AccountCommands, VerificationCodeDefaultsThePurposeAndChangesNothing) {
  ManagedVpnController state = make_controller();
  auto answer = desktop_send_verification_code(state, {"demo@quenli.test", std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->email, "demo@quenli.test");
  (void)desktop_send_verification_code(state, {"demo@quenli.test", ""});
  (void)desktop_send_verification_code(state, {"demo@quenli.test", "reset"});

  const auto sent = requests_to("/api/auth/send-code");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, R"({"email":"demo@quenli.test","purpose":"register"})");
  EXPECT_EQ(sent[1].body, R"({"email":"demo@quenli.test","purpose":""})");
  EXPECT_EQ(sent[2].body, R"({"email":"demo@quenli.test","purpose":"reset"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_EQ(desktop_get_auth(state), AuthSnapshot::signed_out());

  // An answer with ok false is still a success, returned as it came.
  service_.set_scenario(
      "/api/auth/send-code",
      Scenario::reply(200, R"({"ok":false,"email":"a","maskedEmail":"b","expiresAt":"c"})"));
  // ok false in a 200 answer is passed through unchanged as a success; only a failing status, as
  // next, becomes api_request_failed.
  auto refused = desktop_send_verification_code(state, {"demo@quenli.test", std::nullopt});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (VerificationCodeResponse{false, "a", "b", "c", std::nullopt}));

  service_.set_scenario("/api/auth/send-code", Scenario::error(400, "invalid_email"));
  auto failed = desktop_send_verification_code(state, {"bad", std::nullopt});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "api_request_failed");
}

// Sign-out deletes the file and forgets the fingerprint, so the next sign-in sends a different
// one.
TEST_F(AccountCommands, SignOutDeletesTheFileAndTheNextSignInUsesANewFingerprint) {
  ManagedVpnController state = make_controller();
  ASSERT_TRUE(desktop_login(state, demo_login()));
  ASSERT_TRUE(fs::exists(session_file()));

  auto out = desktop_logout(state);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, AuthSnapshot::signed_out());
  EXPECT_FALSE(fs::exists(session_file()));
  // Signing out again, with no file, is the same.
  EXPECT_EQ(desktop_logout(state), AuthSnapshot::signed_out());

  ASSERT_TRUE(desktop_login(state, demo_login()));
  const auto sent = requests_to("/api/auth/login");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(fingerprint_in(sent[0].body), fingerprint_in(sent[1].body));
}

// With the folder gone every save fails, yet the generated fingerprint is still sent and kept in
// memory. It is 40 characters long, and the failed save does not recreate the folder.
TEST_F(AccountCommands, AFingerprintWhoseSaveFailsIsStillSentAndKept) {
  ManagedVpnController state = make_controller();
  // The folder disappears while running: no save can succeed.
  fs::remove_all(voved());
  auto refused = desktop_login(state, demo_login("wrong-password"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "api_request_failed");
  const std::string fingerprint = fingerprint_in(requests_to("/api/auth/login")[0].body);
  EXPECT_EQ(fingerprint.size(), 40u);
  EXPECT_EQ(desktop_get_auth(state),
            (AuthSnapshot{false, std::nullopt, std::nullopt, std::nullopt, fingerprint}));
  EXPECT_FALSE(fs::exists(voved()));
}

// Sign-out changes neither the controller's VPN status nor sends any request: the service's log
// size stays the same.
TEST_F(AccountCommands, SignOutLeavesTheConnectionAlone) {
  ManagedVpnController state = make_controller();
  ASSERT_TRUE(desktop_login(state, demo_login()));
  const ActiveTunnel tunnel = recorded_tunnel();
  record_connected(state, tunnel);
  const VpnStatus before = *state.with_lock([](DesktopVpnController& c) { return c.status; });
  const std::size_t requests = service_.log().size();

  ASSERT_TRUE(desktop_logout(state));
  EXPECT_EQ(*state.with_lock([](DesktopVpnController& c) { return c.status; }), before);
  EXPECT_EQ(service_.log().size(), requests);
}

// Memory follows the command even when the file does not: a failed delete is a non-retryable
// io_error yet leaves memory signed out. A failed save after an accepted sign-in leaves it signed
// in with a token.
TEST_F(AccountCommands, FileErrorsAreReportedButMemoryKeepsTheChange) {
  ManagedVpnController state = make_controller();
  ASSERT_TRUE(desktop_login(state, demo_login()));

  // Deleting fails: a folder stands where the file was.
  fs::remove(session_file());
  fs::create_directories(session_file() / "keep");
  auto out = desktop_logout(state);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, "io_error");
  EXPECT_FALSE(out.error().retryable);
  // Memory is signed out even though the folder still stands at the file's path.
  EXPECT_EQ(desktop_get_auth(state), AuthSnapshot::signed_out());

  // Saving fails after the service accepted the sign-in: signed in for this run.
  fs::remove_all(voved());
  auto in = desktop_login(state, demo_login());
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().code, "io_error");
  auto now = desktop_get_auth(state);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->logged_in);
  EXPECT_TRUE(now->token);
}

// The answer is padded to an exact size. One byte over MAX_ANSWER_BODY_BYTES is refused as
// undecodable and leaves both the file and memory as they were. Exactly the limit is accepted and
// saved.
TEST_F(AccountCommands, AnAnswerBeyondTheSizeLimitIsRefusedAndNothingIsStored) {
  // With a stored fingerprint a sign-in writes nothing before its request.
  const std::string stored_text =
      json::to_pretty(AuthSnapshot{false, std::nullopt, std::nullopt, std::nullopt, "win-stored"});
  fs::create_directories(voved());
  write_text(session_file(), stored_text);
  ManagedVpnController state = make_controller();
  const AuthSnapshot before = *desktop_get_auth(state);

  const std::string answer =
      R"({"token":"t-big","user":{"id":"u1","email":"demo@quenli.test","role":"user",)"
      R"("inviteCode":"I","status":"active","memberId":"M","planName":"P","daysRemaining":1,)"
      R"("deviceLimit":1,"createdAt":"c"},"subscription":null})";
  // Appends spaces, which JSON ignores, up to exactly size bytes; size must not be smaller than
  // the answer.
  const auto padded = [&](std::size_t size) {
    return answer + std::string(size - answer.size(), ' ');
  };

  service_.set_scenario("/api/auth/login",
                        Scenario::reply(200, padded(platform::MAX_ANSWER_BODY_BYTES + 1)));
  auto refused = desktop_login(state, demo_login());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::api_request_failed("error decoding response body"));
  EXPECT_EQ(read_text(session_file()), stored_text);
  EXPECT_EQ(desktop_get_auth(state), before);

  service_.set_scenario("/api/auth/login",
                        Scenario::reply(200, padded(platform::MAX_ANSWER_BODY_BYTES)));
  auto accepted = desktop_login(state, demo_login());
  ASSERT_TRUE(accepted) << accepted.error().details.value_or("");
  EXPECT_EQ(accepted->token, "t-big");
  EXPECT_EQ(read_text(session_file()), json::to_pretty(*accepted));
}

// The leftovers are set up after the sign-in and span the session folder, the tunnel folder and
// home. expect_only_ours_gone then checks that sign-out removed just the ones it is meant to
// remove.
TEST_F(AccountCommands, SignOutRemovesWhatInterruptedSavesAndTunnelWritesLeft) {
  ManagedVpnController state = make_controller();
  ASSERT_TRUE(desktop_login(state, demo_login()));
  const Leftovers leftovers(voved(), sandbox_->tunnels_dir(), home_);
  ASSERT_TRUE(desktop_logout(state));
  leftovers.expect_only_ours_gone();
  EXPECT_FALSE(fs::exists(session_file()));
}

}  // namespace
}  // namespace qn::test
