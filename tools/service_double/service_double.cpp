#include "service_double/service_double.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "service_double/json_lite.hpp"

#ifndef QN_SERVICE_DOUBLE_CERT_DIR
// The build may define the directory of the test certificates; default_test_certificates() builds
// its paths from it.
#define QN_SERVICE_DOUBLE_CERT_DIR ""
#endif

namespace qn::testing {

namespace {

// One catalogue plan. price_cents and duration_days are whole numbers; device_limit caps the
// distinct device fingerprints that client_session accepts for an account.
struct Plan {
  std::string_view id;
  std::string_view name;
  std::int64_t price_cents;
  std::int64_t duration_days;
  std::int64_t device_limit;
  std::string_view description;
  bool highlight;
};

// The order here is the order of the plans in the bootstrap catalogue. register_account uses
// duration_days to set the expiry.
constexpr std::array<Plan, 3> plans = {{
    {"plan-monthly", "月付套餐", 2900, 30, 3, "适合个人日常使用，按月续订，随时取消。", false},
    {"plan-quarterly", "季付套餐", 7800, 90, 5, "三个月更划算，最多五台设备同时在线。", true},
    {"plan-yearly", "年付套餐", 26800, 365, 8, "全年无忧，全家设备一起用。", false},
}};

// One catalogue node. client_session only provisions nodes whose status is exactly "active".
struct Node {
  std::string_view id;
  std::string_view display_name;
  std::string_view region;
  std::string_view endpoint;
  std::string_view status;
};

// Endpoints lie in documentation address ranges: nothing real is reached.
constexpr std::array<Node, 3> nodes = {{
    {"hk-01", "香港 01", "中国香港", "203.0.113.11:51820", "active"},
    {"tyo-02", "东京 02", "日本", "203.0.113.22:51820", "active"},
    {"sg-01", "新加坡 01", "新加坡", "198.51.100.31:51820", "maintenance"},
}};

// Returns a pointer into the static table, so it stays valid for the whole program. An unknown id
// gives nullptr.
const Plan* find_plan(std::string_view id) {
  for (const auto& plan : plans)
    if (plan.id == id) return &plan;
  return nullptr;
}

const Node* find_node(std::string_view id) {
  for (const auto& node : nodes)
    if (node.id == id) return &node;
  return nullptr;
}

// Only A to Z are changed. Other bytes, including UTF-8 sequences, pass through untouched, so
// e-mail comparisons are case-insensitive only for ASCII letters.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Formats in UTC with whole seconds as YYYY-MM-DDTHH:MM:SSZ. Sub-second parts are dropped by
// to_time_t.
std::string iso_time(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A 64-bit FNV-1a hash that XORs in each byte and then multiplies. Equal input always gives an
// equal hash, which keeps tokens, addresses, keys and invite codes stable from run to run.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Adds a fixed increment to state, then scrambles the result. Successive calls on the same state
// give a repeatable sequence of 64-bit values.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Standard base64 with '=' padding, turning each 3 input bytes into 4 characters. For 32 bytes,
// ten full groups and one group of two bytes give 44 characters ending in a single '='.
std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const unsigned b0 = data[i];
    const unsigned b1 = i + 1 < size ? data[i + 1] : 0;
    const unsigned b2 = i + 2 < size ? data[i + 2] : 0;
    out += alphabet[b0 >> 2];
    out += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
    out += i + 1 < size ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
    out += i + 2 < size ? alphabet[b2 & 63] : '=';
  }
  return out;
}

// A WireGuard-shaped key (base64 of 32 bytes) derived from the seed. Not a
// real key pair: the double never does any cryptography.
std::string fake_key(std::string_view seed) {
  // The seed's hash starts the sequence. Four 64-bit words, each stored lowest byte first, fill
  // the 32 bytes, so the same seed always gives the same key text.
  std::uint64_t state = fnv1a(seed);
  std::array<unsigned char, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t word = splitmix(state);
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
  }
  return base64(bytes.data(), bytes.size());
}

// Writes the lowest digits*4 bits as zero-padded lowercase hex and drops higher bits. For example,
// hex_id(255, 4) is "00ff" and hex_id(0x12345, 4) is "2345".
std::string hex_id(std::uint64_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(std::size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[std::size_t(i)] = hex[value & 15];
  return out;
}

std::string mask_email(std::string_view email) {
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return std::string(email);
  std::string out;
  out += email[0];
  out += "***";
  out += email.substr(at);
  return out;
}

// Requires exactly one '@' with at least one character before it and one after it. Nothing else
// about the address is checked.
bool plausible_email(std::string_view email) {
  const auto at = email.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string_view::npos;
}

// The members are written in the order error, then message.
std::string error_body(std::string_view code, std::string_view message) {
  json::Writer w;
  w.begin_object().member("error", code).member("message", message).end_object();
  return w.text();
}

// The status, body and content type that finish() puts on the response; the defaults describe a
// successful JSON answer.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

Answer error_answer(int status, std::string_view code, std::string_view message) {
  return {status, error_body(code, message), "application/json"};
}

// Writes the plan's members in a fixed order under camelCase names.
void write_plan(json::Writer& w, const Plan& plan) {
  w.begin_object()
      .member("id", plan.id)
      .member("name", plan.name)
      .member("priceCents", plan.price_cents)
      .member("durationDays", plan.duration_days)
      .member("deviceLimit", plan.device_limit)
      .member("description", plan.description)
      .member("highlight", plan.highlight)
      .end_object();
}

void write_node(json::Writer& w, const Node& node) {
  w.begin_object()
      .member("id", node.id)
      .member("displayName", node.display_name)
      .member("region", node.region)
      .member("endpoint", node.endpoint)
      .member("status", node.status)
      .end_object();
}

// If the account has no plan, or its plan id is not in the table, the user gets a fixed
// placeholder plan name, 0 days remaining and a device limit of 1.
void write_user(json::Writer& w, const Account& account) {
  const Plan* plan = account.plan_id ? find_plan(*account.plan_id) : nullptr;
  w.begin_object()
      .member("id", account.user_id)
      .member("email", account.email)
      .member("role", "user")
      .member("inviteCode", account.invite_code)
      .member("status", "active")
      .member("memberId", account.member_id)
      .member("planName", plan ? plan->name : std::string_view("未订阅"))
      .member("daysRemaining", plan ? account.days_remaining : 0)
      .member("deviceLimit", plan ? plan->device_limit : 1)
      .member("createdAt", account.created_at)
      .end_object();
}

// Writes JSON null when there is no known plan. The id reuses the part of the user id after the
// first underscore, so "usr_0001" becomes "sub_0001".
void write_subscription(json::Writer& w, const Account& account) {
  const Plan* plan = account.plan_id ? find_plan(*account.plan_id) : nullptr;
  if (plan == nullptr) {
    w.null();
    return;
  }
  w.begin_object()
      .member("id", "sub_" + account.user_id.substr(account.user_id.find('_') + 1))
      .member("planId", plan->id)
      .member("planName", plan->name)
      .member("deviceLimit", plan->device_limit)
      .member("status", "active")
      .member("startsAt", account.starts_at)
      .member("expiresAt", account.expires_at)
      .end_object();
}

// The comparison is a case-insensitive prefix match, so "application/json; charset=utf-8" is
// accepted.
bool json_content_type(const httplib::Request& req) {
  const std::string type = lower_ascii(req.get_header_value("Content-Type"));
  return type.rfind("application/json", 0) == 0;
}

// httplib adds the peer's address as pseudo headers; they were never sent.
bool pseudo_header(const std::string& name) {
  // Used by record() so that logged headers hold only what the client sent.
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// A hop path has the form /__redirect/<hops left><original path>, where the original path keeps
// its leading slash.
constexpr std::string_view redirect_prefix = "/__redirect/";

}  // namespace

// Case-insensitive lookup; when a name occurs more than once, the first value wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower_ascii(name);
  for (const auto& [key, value] : headers)
    if (lower_ascii(key) == wanted) return value;
  return std::nullopt;
}

// Fixed values on the quarterly plan. days_remaining is a constant and is not computed from
// expires_at or the current time.
Account demo_account() {
  Account a;
  a.email = "demo@quenli.test";
  a.password = "demo-pass-123";
  a.user_id = "usr_0001";
  a.member_id = "QN-100245";
  a.invite_code = "QNDEMO88";
  a.created_at = "2026-03-14T08:30:00Z";
  a.plan_id = "plan-quarterly";
  a.starts_at = "2026-11-17T00:00:00Z";
  a.expires_at = "2027-02-15T00:00:00Z";
  a.days_remaining = 61;
  return a;
}

// Only builds the three paths. For HTTPS, start() loads the server files and fails if they cannot
// be used.
TestCertificates test_certificates_in(const std::string& dir) {
  return {dir + "/ca.pem", dir + "/server.pem", dir + "/server-key.pem"};
}

TestCertificates default_test_certificates() {
  return test_certificates_in(QN_SERVICE_DOUBLE_CERT_DIR);
}

// A scenario that replaces the normal answer with this status, body and content type.
Scenario Scenario::reply(int status, std::string body, std::string content_type) {
  Scenario s;
  s.status = status;
  s.body = std::move(body);
  s.content_type = std::move(content_type);
  return s;
}

// A canned JSON error whose body uses the given code and a fixed message.
Scenario Scenario::error(int status, std::string_view code) {
  return reply(status, error_body(code, "The service double was told to fail this request."));
}

// Sends the client through this many /__redirect/ hops, each with the given status, before the
// real answer.
Scenario Scenario::redirects(int hops, int status) {
  Scenario s;
  s.redirect_hops = hops;
  s.redirect_status = status;
  return s;
}

// A single redirect to an arbitrary Location, used only on the first request for the path.
Scenario Scenario::redirect_to(std::string location, int status) {
  Scenario s;
  s.redirect_location = std::move(location);
  s.redirect_status = status;
  return s;
}

// Waits before anything is decided for the request, including on each redirect hop.
Scenario Scenario::late_head(std::chrono::milliseconds delay) {
  Scenario s;
  s.head_delay = delay;
  return s;
}

// Delays the body after the head has been sent; an empty body is never delayed.
Scenario Scenario::late_body(std::chrono::milliseconds delay) {
  Scenario s;
  s.body_delay = delay;
  return s;
}

// Holds all state of one double. Handlers run on httplib's threads, so everything mutable is read
// and written under mutex.
struct ServiceDouble::Impl {
  ServiceDoubleOptions options;
  TestCertificates certificates;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;

  // Guards every field from here down. The endpoint handlers in normal_answer run with it held.
  mutable std::mutex mutex;
  std::condition_variable wake;
  // Set by stop() so that every pause() ends, and cleared again by start().
  bool stopping = false;
  // Each change of the scenarios starts a generation; release_delays() ends the
  // delays of the generations up to the current one.
  std::uint64_t generation = 1;
  // For example, with generation 3, release_delays() sets this to 3, which ends every pause that
  // began in generation 3 or earlier. A pause that starts afterwards, still in generation 3,
  // returns at once. After the next scenario change, generation is 4 and new pauses wait again.
  std::uint64_t released_generation = 0;
  // Every request, in arrival order, including redirect hops and rejected requests.
  std::vector<RecordedRequest> requests;
  // Keyed by the exact path after any redirect prefix is stripped. The query string is not part of
  // the key.
  std::map<std::string, Scenario> scenarios;
  std::optional<std::string> download_url;
  std::string installer_bytes =
      "MZ QuenliVPN service double: a stand-in for the WireGuard installer, not a program.\n";
  // The same code is handed out for every address.
  std::string verification_code = "428613";
  ProvisionedPeer provisioned_peer;
  std::vector<Account> accounts;
  // Each send-code replaces the address's earlier code; a successful registration removes it.
  std::map<std::string, std::string> pending_codes;      // lower-cased e-mail -> code
  // No code in this file removes a token, so issued tokens stay valid for the life of the double.
  std::map<std::string, std::string> tokens;             // token -> lower-cased e-mail
  // The key is the lower-cased e-mail. Fingerprints are only ever added.
  std::map<std::string, std::set<std::string>> devices;  // e-mail -> fingerprints
  std::uint64_t token_counter = 0;

  // The configured accounts are copied, so later add_account() and registrations do not touch
  // options.
  explicit Impl(ServiceDoubleOptions opts) : options(std::move(opts)) {
    accounts = options.accounts;
    certificates = options.certificates.value_or(default_test_certificates());
  }

  // Before start() succeeds, port is 0 and so is the port in this URL.
  std::string base_url() const {
    return std::string(options.https ? "https://" : "http://") + options.host + ":" +
           std::to_string(port);
  }

  // Sleeps for the delay unless the double stops or releases the delays first.
  void pause(std::chrono::milliseconds delay) {
    // Non-positive delays return without taking the lock.
    if (delay.count() <= 0) return;
    std::unique_lock lock(mutex);
    // A pause belongs to the generation that is current when it begins. It ends on stop, on a
    // release that covers that generation, or when the delay times out.
    const std::uint64_t mine = generation;
    wake.wait_for(lock, delay, [&] { return stopping || released_generation >= mine; });
  }

  // Case-insensitive on ASCII letters. If two accounts share an address, the first one added wins.
  Account* find_account(std::string_view email) {
    const std::string wanted = lower_ascii(email);
    for (auto& account : accounts)
      if (lower_ascii(account.email) == wanted) return &account;
    return nullptr;
  }

  // The counter makes every token distinct. The first token ends in "00000001", and its 16 leading
  // hex digits mix the e-mail's hash with the counter. The token maps to the lower-cased e-mail,
  // so later lookups go through find_account.
  std::string new_token(const Account& account) {
    const std::uint64_t n = ++token_counter;
    std::string token =
        "qn_test_" + hex_id(fnv1a(account.email) ^ (n * 0x9E3779B97F4A7C15ull), 16) + hex_id(n, 8);
    tokens[token] = lower_ascii(account.email);
    return token;
  }

  // Issues a fresh token on every call, which writes tokens, so the caller must hold the mutex.
  std::string auth_answer(const Account& account) {
    json::Writer w;
    w.begin_object().member("token", new_token(account)).key("user");
    write_user(w, account);
    w.key("subscription");
    write_subscription(w, account);
    w.end_object();
    return w.text();
  }

  // Called with the mutex held, because it reads download_url.
  std::string catalogue() const {
    json::Writer w;
    w.begin_object()
        .key("product")
        .begin_object()
        .member("name", "QuenliVPN")
        .member("mainDomain", "quenlivpn.com")
        .member("wwwDomain", "www.quenlivpn.com")
        .member("supportDomain", "support.quenlivpn.com")
        .member("shareDomain", "share.quenlivpn.com")
        .end_object();
    w.key("plans").begin_array();
    for (const auto& plan : plans) write_plan(w, plan);
    w.end_array().key("nodes").begin_array();
    for (const auto& node : nodes) write_node(w, node);
    w.end_array();
    // Without a configured URL, the catalogue points at the double's own installer route.
    w.key("desktop")
        .begin_object()
        .member("wireguardDownloadUrl",
                download_url.value_or(base_url() + std::string(installer_path)))
        .end_object();
    w.end_object();
    return w.text();
  }

  // Called with the mutex held.
  Answer login(const json::Value& body) {
    // deviceFingerprint must be a string but is otherwise unused. The e-mail is matched
    // case-insensitively and the password exactly.
    const auto email = body.string_member("email");
    const auto password = body.string_member("password");
    if (!email || !password || !body.string_member("deviceFingerprint"))
      return error_answer(400, "invalid_request",
                          "email, password and deviceFingerprint must be strings.");
    const Account* account = find_account(*email);
    if (account == nullptr || account->password != *password)
      return error_answer(401, "invalid_credentials", "E-mail address or password is wrong.");
    return {200, auth_answer(*account)};
  }

  // purpose may be absent, null or a string, and its value is not used. The response reveals the
  // code as debugCode. register_account never checks expiresAt.
  Answer send_code(const json::Value& body) {
    const auto email = body.string_member("email");
    if (!email || !plausible_email(*email))
      return error_answer(400, "invalid_email", "A valid e-mail address is required.");
    const json::Value* purpose = body.find("purpose");
    if (purpose != nullptr && purpose->kind != json::Value::Kind::string &&
        purpose->kind != json::Value::Kind::null)
      return error_answer(400, "invalid_request", "purpose must be a string.");
    // A repeated send-code for the same address, in any letter case, overwrites the pending code.
    pending_codes[lower_ascii(*email)] = verification_code;
    json::Writer w;
    w.begin_object()
        .member("ok", true)
        .member("email", *email)
        .member("maskedEmail", mask_email(*email))
        .member("expiresAt", iso_time(std::chrono::system_clock::now() + std::chrono::minutes(10)))
        .member("debugCode", verification_code)
        .end_object();
    return {200, w.text()};
  }

  // The checks run in a fixed order: member presence, types, address shape, password length,
  // verification code, plan, invite code, then a duplicate address. A request with several faults
  // gets the error for the first of them.
  Answer register_account(const json::Value& body) {
    // Every member is sent, the optional ones as null.
    for (const char* name :
         {"deviceFingerprint", "email", "inviteCode", "password", "planId", "verificationCode"}) {
      // Every listed member must be present, even when its value is null.
      if (body.find(name) == nullptr)
        return error_answer(400, "invalid_request", std::string("missing member ") + name);
    }
    const auto email = body.string_member("email");
    const auto password = body.string_member("password");
    if (!email || !password || !body.string_member("deviceFingerprint"))
      return error_answer(400, "invalid_request",
                          "email, password and deviceFingerprint must be strings.");
    if (!plausible_email(*email))
      return error_answer(400, "invalid_email", "A valid e-mail address is required.");
    if (password->size() < 8)
      return error_answer(400, "weak_password", "The password needs at least 8 characters.");
    const auto code = body.string_member("verificationCode");
    const auto pending = pending_codes.find(lower_ascii(*email));
    // The code must equal the latest pending code for this address. A missing, non-string or stale
    // code gives the same error.
    if (!code || pending == pending_codes.end() || pending->second != *code)
      return error_answer(400, "invalid_verification_code", "The verification code is wrong.");
    const Plan* plan = nullptr;
    // A null planId means no subscription. Any other value, strings and non-strings alike, must be
    // a known plan id.
    if (!body.is_null_member("planId")) {
      const auto plan_id = body.string_member("planId");
      plan = plan_id ? find_plan(*plan_id) : nullptr;
      if (plan == nullptr) return error_answer(400, "unknown_plan", "No such plan.");
    }
    const auto invite = body.string_member("inviteCode");
    // A null or empty-string invite code is skipped. Any other value must equal an existing
    // account's invite code, so a non-string value always fails.
    if (!body.is_null_member("inviteCode") && !(invite && invite->empty())) {
      const bool known =
          invite && std::any_of(accounts.begin(), accounts.end(),
                                [&](const Account& a) { return a.invite_code == *invite; });
      if (!known) return error_answer(400, "invalid_invite_code", "The invite code is not known.");
    }
    // The duplicate check comes after the code check, so a 409 is only reachable with a valid
    // code.
    if (find_account(*email) != nullptr)
      return error_answer(409, "email_already_registered", "This e-mail address is registered.");

    const auto now = std::chrono::system_clock::now();
    // n is the new account's position, counting any configured accounts. With one account already
    // present, n is 2, giving user id "usr_0002" and member id "QN-100246".
    const std::size_t n = accounts.size() + 1;
    Account account;
    account.email = *email;
    account.password = *password;
    // Zero-pads to four digits: 7 becomes "usr_0007". From 10000 on, no padding is added, so n =
    // 12345 gives "usr_12345".
    account.user_id = "usr_" +
                      std::string(4 - std::min<std::size_t>(4, std::to_string(n).size()), '0') +
                      std::to_string(n);
    account.member_id = "QN-" + std::to_string(100244 + n);
    // "QN" followed by the upper-cased last six hex digits of the e-mail's hash. The hash is taken
    // from the address exactly as sent, letter case included.
    account.invite_code = "QN" + hex_id(fnv1a(*email), 6);
    for (char& c : account.invite_code) c = char(std::toupper(static_cast<unsigned char>(c)));
    account.created_at = iso_time(now);
    // A plan starts now, expires after duration_days, and days_remaining gets the full duration.
    if (plan != nullptr) {
      account.plan_id = std::string(plan->id);
      account.starts_at = iso_time(now);
      account.expires_at = iso_time(now + std::chrono::days(plan->duration_days));
      account.days_remaining = plan->duration_days;
    }
    // Removing the code means a second registration needs a new send-code.
    pending_codes.erase(pending);
    accounts.push_back(account);
    // auth_answer does not change accounts, so the reference to the new last element stays valid
    // while the answer is built.
    return {200, auth_answer(accounts.back())};
  }

  Answer client_session(const httplib::Request& req, const json::Value& body) {
    const std::string authorization = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "Bearer ";
    // The scheme must be exactly "Bearer " with one space and that letter case. The rest of the
    // header is taken verbatim as the token.
    const auto token = authorization.rfind(scheme, 0) == 0
                           ? tokens.find(authorization.substr(scheme.size()))
                           : tokens.end();
    if (token == tokens.end())
      return error_answer(401, "unauthorized", "A valid bearer token is required.");
    // The token stores the e-mail, not the account, so the account is looked up again by address.
    Account* account = find_account(token->second);
    if (account == nullptr)
      return error_answer(401, "unauthorized", "The account no longer exists.");

    const auto device_name = body.string_member("deviceName");
    const auto fingerprint = body.string_member("deviceFingerprint");
    const auto platform = body.string_member("platform");
    const auto node_id = body.string_member("nodeId");
    if (!device_name || !fingerprint || !platform || !node_id)
      return error_answer(400, "invalid_request",
                          "deviceName, deviceFingerprint, platform and nodeId must be strings.");
    const Node* node = find_node(*node_id);
    // The failure order is: unknown node (404), node not active (409), no known plan (403), then
    // the device limit (403).
    if (node == nullptr) return error_answer(404, "node_not_found", "No such node.");
    if (node->status != "active")
      return error_answer(409, "node_unavailable", "The node is under maintenance.");
    const Plan* plan = account->plan_id ? find_plan(*account->plan_id) : nullptr;
    if (plan == nullptr)
      return error_answer(403, "subscription_required", "An active subscription is required.");
    auto& known = devices[lower_ascii(account->email)];
    // A fingerprint already known is always accepted. A new one is accepted only while fewer than
    // device_limit are known: on the quarterly plan, five distinct devices succeed and a sixth
    // gets 403. Rejected requests are not recorded.
    if (!known.contains(*fingerprint) && std::int64_t(known.size()) >= plan->device_limit)
      return error_answer(403, "device_limit_reached", "The plan's device limit is reached.");
    known.insert(*fingerprint);

    // The same account, device and node always give the same address and keys; changing any of the
    // three changes them.
    const std::string seed =
        lower_ascii(account->email) + "|" + *fingerprint + "|" + std::string(node->id);
    const std::uint64_t h = fnv1a(seed);
    // Bits 8 to 15 of the hash give the third octet (0 to 255), and the hash modulo 252, plus 2,
    // gives the last one. A hash ending in 0x0305 yields 10.66.3.(2 + 773 % 252) = 10.66.3.19.
    const std::string ipv4 =
        "10.66." + std::to_string((h >> 8) % 256) + "." + std::to_string(2 + h % 252);

    // Any configured part of the provisioned peer replaces the derived endpoint, addresses,
    // allowed IPs or peer public key. The private, preshared and device public keys are always
    // derived from the seed.
    const ProvisionedPeer& own = provisioned_peer;
    const std::string endpoint = own.endpoint.value_or(std::string(node->endpoint));
    const auto addresses = own.addresses.value_or(std::vector<std::string>{ipv4 + "/32"});
    const auto allowed_ips =
        own.allowed_ips.value_or(std::vector<std::string>{"0.0.0.0/0", "::/0"});
    auto write_list = [](json::Writer& w, const std::vector<std::string>& items) {
      w.begin_array();
      for (const auto& item : items) w.str(item);
      w.end_array();
    };

    json::Writer w;
    w.begin_object().key("user");
    write_user(w, *account);
    w.key("subscription");
    write_subscription(w, *account);
    // connectProfile stays open until the end: it holds material (interface and peers) and then
    // peer, and the closing calls must follow that nesting.
    w.key("connectProfile")
        .begin_object()
        .member("nodeId", node->id)
        .member("displayName", node->display_name)
        .member("tunnelName", "qn-" + std::string(node->id))
        .member("endpoint", endpoint);
    w.key("material").begin_object().member("endpoint", endpoint);
    w.key("interface")
        .begin_object()
        .member("privateKey", fake_key("device-private|" + seed))
        .key("addresses");
    write_list(w, addresses);
    w.key("dnsServers")
        .begin_array()
        .str("10.66.0.1")
        .str("1.1.1.1")
        .end_array()
        .member("mtu", 1420)
        .key("listenPort")
        .null()
        .end_object();
    w.key("peers")
        .begin_array()
        .begin_object()
        .member("publicKey",
                own.public_key.value_or(fake_key("node-public|" + std::string(node->id))))
        .member("presharedKey", fake_key("preshared|" + seed))
        .key("allowedIps");
    write_list(w, allowed_ips);
    // Closes the peer object and the peers array; material stays open until the next line.
    w.member("endpoint", endpoint).member("persistentKeepalive", 25).end_object().end_array();
    w.end_object();  // material
    w.key("peer")
        .begin_object()
        .member("assignedIpv4", ipv4)
        .member("publicKey", fake_key("device-public|" + seed))
        .member("status", "active")
        .member("provisionedAt", iso_time(std::chrono::system_clock::now()))
        .end_object();
    w.end_object();  // connectProfile
    w.end_object();
    return {200, w.text()};
  }

  // The service's own answer to a request.
  Answer normal_answer(const httplib::Request& req, const std::string& path) {
    // HEAD is served like GET on the two read-only routes.
    const bool get = req.method == "GET" || req.method == "HEAD";
    if (path == "/api/public/bootstrap") {
      if (!get) return error_answer(405, "method_not_allowed", "Use GET.");
      std::lock_guard lock(mutex);
      return {200, catalogue()};
    }
    // The installer route answers with the configured bytes as an octet stream.
    if (path == installer_path) {
      if (!get) return error_answer(405, "method_not_allowed", "Use GET.");
      std::lock_guard lock(mutex);
      return {200, installer_bytes, "application/octet-stream"};
    }
    // Errors come in this order: unknown path (404), method other than POST (405), wrong content
    // type (415), body not a JSON object (400). Only then is a handler called.
    const bool known = path == "/api/auth/login" || path == "/api/auth/register" ||
                       path == "/api/auth/send-code" || path == "/api/client/session";
    if (!known) return error_answer(404, "not_found", "No route for " + req.method + " " + path);
    if (req.method != "POST") return error_answer(405, "method_not_allowed", "Use POST.");
    if (!json_content_type(req))
      return error_answer(415, "unsupported_media_type", "The body must be application/json.");
    // Parsing happens before the lock is taken, so a large body does not block other requests.
    const auto body = json::parse(req.body);
    if (!body || body->kind != json::Value::Kind::object)
      return error_answer(400, "invalid_json", "The body must be a JSON object.");
    // Held through the handler, as login and the other handlers require.
    std::lock_guard lock(mutex);
    if (path == "/api/auth/login") return login(*body);
    if (path == "/api/auth/register") return register_account(*body);
    if (path == "/api/auth/send-code") return send_code(*body);
    return client_session(req, *body);
  }

  // Records every request before any routing, so bad redirect hops and redirects appear in the log
  // too. httplib's pseudo headers are left out.
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [name, value] : req.headers)
      if (!pseudo_header(name)) r.headers.emplace_back(name, value);
    r.body = req.body;
    std::lock_guard lock(mutex);
    requests.push_back(std::move(r));
  }

  // Strips any redirect prefix, then finds the scenario for the path. With no scenario, the
  // service's normal answer is sent at once.
  void handle(const httplib::Request& req, httplib::Response& res) {
    record(req);
    std::string path = req.path;
    std::optional<int> hops_left;
    if (path.rfind(redirect_prefix, 0) == 0) {
      // /__redirect/<hops left>/<original path>
      const std::string rest = path.substr(redirect_prefix.size());
      const auto slash = rest.find('/');
      try {
        hops_left = std::stoi(rest.substr(0, slash));
      } catch (const std::exception&) {
        hops_left.reset();
      }
      // A non-numeric hop count, or a path such as "/__redirect/2" with no slash after the count,
      // is answered 404.
      if (!hops_left || slash == std::string::npos) {
        finish(req, res, error_answer(404, "not_found", "Bad redirect hop."), {});
        return;
      }
      path = rest.substr(slash);
    }

    std::optional<Scenario> scenario;
    {
      std::lock_guard lock(mutex);
      // The scenario is copied, so a change made during this request's delays does not affect it.
      if (const auto it = scenarios.find(path); it != scenarios.end()) scenario = it->second;
    }
    if (!scenario) {
      finish(req, res, normal_answer(req, path), {});
      return;
    }
    pause(scenario->head_delay);
    // redirect_location only applies to a direct request; a hop request skips it.
    if (scenario->redirect_location && !hops_left) {
      res.set_header("Location", *scenario->redirect_location);
      finish(req, res, {scenario->redirect_status, "", "text/plain"}, {});
      return;
    }
    // With redirect_hops 2, "/api/x" redirects to "/__redirect/1/api/x", that one to
    // "/__redirect/0/api/x", and the third request gets the answer. hops_left wins over the
    // scenario, so a hand-made hop count is honoured.
    const int remaining = hops_left ? *hops_left : scenario->redirect_hops;
    if (remaining > 0) {
      res.set_header("Location",
                     std::string(redirect_prefix) + std::to_string(remaining - 1) + path);
      finish(req, res, {scenario->redirect_status, "", "text/plain"}, {});
      return;
    }
    // Without a fixed status, the scenario still adds its headers and body delay to the normal
    // answer.
    Answer answer = scenario->status
                        ? Answer{*scenario->status, scenario->body, scenario->content_type}
                        : normal_answer(req, path);
    for (const auto& [name, value] : scenario->headers) res.set_header(name, value);
    finish(req, res, std::move(answer), scenario->body_delay);
  }

  void finish(const httplib::Request& req, httplib::Response& res, Answer answer,
              std::chrono::milliseconds body_delay) {
    res.status = answer.status;
    const int status = answer.status;
    // An empty body is set directly, so body_delay has no effect on it.
    if (body_delay.count() > 0 && !answer.body.empty()) {
      // The head goes out first; the provider then holds the body back.
      auto body = std::make_shared<std::string>(std::move(answer.body));
      res.set_content_provider(body->size(), answer.content_type,
                               [this, body, body_delay](std::size_t offset, std::size_t length,
                                                        httplib::DataSink& sink) {
                                 // The provider may be called more than once. Only the call at
                                 // offset 0 waits, so the whole body is held back once.
                                 if (offset == 0) pause(body_delay);
                                 return sink.write(body->data() + offset, length);
                               });
    } else {
      res.set_content(answer.body, answer.content_type);
    }
    // The callback gets the method, path, target and body but no headers.
    if (options.on_request) {
      RecordedRequest r;
      r.method = req.method;
      r.path = req.path;
      r.target = req.target;
      r.body = req.body;
      options.on_request(r, status);
    }
  }
};

// The double does not listen until start() is called.
ServiceDouble::ServiceDouble(ServiceDoubleOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// stop() joins the listener before impl_ is destroyed, so no handler can still use the Impl that
// the handler lambda points to.
ServiceDouble::~ServiceDouble() {
  stop();
}

bool ServiceDouble::start() {
  // While running, a second call changes nothing and reports success.
  if (impl_->server) return true;
  std::unique_ptr<httplib::Server> server;
  if (impl_->options.https) {
    auto ssl = std::make_unique<httplib::SSLServer>(impl_->certificates.server_cert_file.c_str(),
                                                    impl_->certificates.server_key_file.c_str());
    // A certificate or key that cannot be loaded makes start() fail without binding.
    if (!ssl->is_valid()) return false;
    server = std::move(ssl);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // Answers go out at once: with Nagle's algorithm every answer after the first on a kept-alive
  // connection waits for the client's delayed acknowledgement (about 40 ms). Accepted sockets
  // inherit the option from the listening one.
  server->set_tcp_nodelay(true);
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // One handler serves every method and path; handle() and normal_answer do all routing.
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);

  const auto& host = impl_->options.host;
  int port = impl_->options.port;
  // Port 0 asks for any free port, and the chosen one is stored in impl_->port further down.
  if (port == 0) {
    port = server->bind_to_any_port(host);
    if (port <= 0) return false;
  } else if (!server->bind_to_port(host, port)) {
    return false;
  }
  {
    std::lock_guard lock(impl_->mutex);
    // Cleared so that pauses wait again after a stop() and a later start().
    impl_->stopping = false;
  }
  // The server counts as running only once its listener loop has begun; a stop()
  // before that would be lost and the loop would then run for ever. So start()
  // returns only when it is running (or the loop has already given up).
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread listener([s = server.get(), finished] {
    s->listen_after_bind();
    finished->store(true);
  });
  // Polls every millisecond until the loop runs or the listener thread has returned.
  while (!server->is_running() && !finished->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The listener gave up before running, so the thread is joined and nothing is kept.
  if (!server->is_running()) {
    listener.join();
    return false;
  }
  // impl_->server is set only once the loop is running, so stop() and the check at the top of
  // start() see a running server or none.
  impl_->port = port;
  impl_->server = std::move(server);
  impl_->listener = std::move(listener);
  return true;
}

void ServiceDouble::stop() {
  if (!impl_->server) return;
  {
    std::lock_guard lock(impl_->mutex);
    // Set before notify_all, so every waiting pause() sees it and returns instead of sleeping out
    // its delay.
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server->stop();
  if (impl_->listener.joinable()) impl_->listener.join();
  // Resetting the server lets start() run again. The log, accounts, tokens and scenarios are kept.
  impl_->server.reset();
}

// 0 until start() succeeds.
int ServiceDouble::port() const {
  return impl_->port;
}
std::string ServiceDouble::base_url() const {
  return impl_->base_url();
}
std::string ServiceDouble::ca_cert_path() const {
  return impl_->certificates.ca_file;
}

// Returns a copy, so callers may keep it while new requests arrive.
std::vector<RecordedRequest> ServiceDouble::log() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void ServiceDouble::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

// Replaces any scenario for the path. The new generation means pauses that begin after this call
// are not covered by an earlier release_delays().
void ServiceDouble::set_scenario(std::string path, Scenario scenario) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->generation;
  impl_->scenarios[std::move(path)] = std::move(scenario);
}

// Ends every pause of the current and earlier generations, and every later pause that starts
// before the scenarios next change.
void ServiceDouble::release_delays() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->released_generation = impl_->generation;
  }
  impl_->wake.notify_all();
}

// Also starts a new generation, like set_scenario.
void ServiceDouble::clear_scenario(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  ++impl_->generation;
  impl_->scenarios.erase(path);
}

void ServiceDouble::clear_scenarios() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->generation;
  impl_->scenarios.clear();
}

// From now on, the catalogue lists this URL instead of the installer route.
void ServiceDouble::set_download_url(std::string url) {
  std::lock_guard lock(impl_->mutex);
  impl_->download_url = std::move(url);
}

void ServiceDouble::set_installer_bytes(std::string bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->installer_bytes = std::move(bytes);
}

void ServiceDouble::set_verification_code(std::string code) {
  std::lock_guard lock(impl_->mutex);
  impl_->verification_code = std::move(code);
}

void ServiceDouble::set_provisioned_peer(ProvisionedPeer peer) {
  std::lock_guard lock(impl_->mutex);
  impl_->provisioned_peer = std::move(peer);
}

// The address is not checked for duplicates; find_account returns the first match.
void ServiceDouble::add_account(Account account) {
  std::lock_guard lock(impl_->mutex);
  impl_->accounts.push_back(std::move(account));
}

// Issues a token without a login request and without recording one. Returns nothing when no
// account has this address.
std::optional<std::string> ServiceDouble::issue_token(std::string_view email) {
  std::lock_guard lock(impl_->mutex);
  const Account* account = impl_->find_account(email);
  if (account == nullptr) return std::nullopt;
  return impl_->new_token(*account);
}

}  // namespace qn::testing
