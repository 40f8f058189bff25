#pragma once

// A local stand-in for the QuenliVPN service, for tests and demos. It answers the
// five API requests of the desktop client with realistic records, serves a fake
// WireGuard installer, records every request it receives and can be told to
// misbehave per path (error statuses, bodies that do not fit, redirects, late
// heads or bodies). Runs in-process on a thread pool of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qn::testing {

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and query, as on the request line
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
  std::string body;                                          // raw bytes

  // Value of the first header of that name (case-insensitive), or nothing.
  std::optional<std::string> header(std::string_view name) const;
};

// An account that can sign in. The double keeps the accounts it registers too.
struct Account {
  std::string email;
  std::string password;
  std::string user_id;
  std::string member_id;
  std::string invite_code;
  std::string created_at;
  std::optional<std::string> plan_id;  // nothing: no subscription
  std::string starts_at;
  std::string expires_at;
  std::int64_t days_remaining = 0;
};

// demo@quenli.test with "demo-pass-123" on the quarterly plan.
Account demo_account();

// Test certificate material made at build time (a throw-away authority and a
// server certificate for 127.0.0.1 and localhost). Never use outside tests.
struct TestCertificates {
  std::string ca_file;           // PEM of the authority, to hand to a client
  std::string server_cert_file;  // PEM of the server's certificate
  std::string server_key_file;   // PEM of its private key
};
// Those in `dir` (ca.pem, server.pem, server-key.pem).
TestCertificates test_certificates_in(const std::string& dir);
TestCertificates default_test_certificates();

// How one path misbehaves. Fields combine: a reply can come late, a redirect
// chain can end in the normal answer or in the reply.
struct Scenario {
  // Replace the answer: this status, body and content type.
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;

  // Answer with this many redirects (status `redirect_status`) before the real
  // answer; each hop goes through /__redirect/... on this double.
  int redirect_hops = 0;
  int redirect_status = 302;
  // Redirect once to this address (e.g. another double) instead.
  std::optional<std::string> redirect_location;

  // Wait before the status line, or between the head and the body.
  std::chrono::milliseconds head_delay{0};
  std::chrono::milliseconds body_delay{0};

  static Scenario reply(int status, std::string body,
                        std::string content_type = "application/json");
  // An error status with the service's JSON error body.
  static Scenario error(int status, std::string_view code = "internal_error");
  static Scenario redirects(int hops, int status = 302);
  static Scenario redirect_to(std::string location, int status = 302);
  static Scenario late_head(std::chrono::milliseconds delay);
  static Scenario late_body(std::chrono::milliseconds delay);
};

struct ServiceDoubleOptions {
  bool https = false;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::vector<Account> accounts = {demo_account()};
  std::optional<TestCertificates> certificates;  // https; default: the built ones
  // Called after each answer (standalone program's request trace).
  std::function<void(const RecordedRequest&, int status)> on_request;
};

// What every provisioned profile holds in place of the double's own values, member by member,
// so that a test can point the client at a WireGuard peer of its own: the peer's public key and
// endpoint (also the profile's and the material's endpoint), the device's addresses and the
// peer's allowed IPs.
struct ProvisionedPeer {
  std::optional<std::string> public_key;
  std::optional<std::string> endpoint;
  std::optional<std::vector<std::string>> addresses;
  std::optional<std::vector<std::string>> allowed_ips;
};

class ServiceDouble {
 public:
  explicit ServiceDouble(ServiceDoubleOptions options = {});
  ~ServiceDouble();
  ServiceDouble(const ServiceDouble&) = delete;
  ServiceDouble& operator=(const ServiceDouble&) = delete;

  // Binds and starts serving, and returns once the server accepts connections
  // (so a stop() right after never hangs); false when the port cannot be bound
  // or the certificates cannot be loaded.
  bool start();
  // Stops serving; cuts short any scenario delay. Also done by the destructor.
  void stop();

  int port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;
  // The authority that signed the HTTPS certificate (PEM file path).
  std::string ca_cert_path() const;

  std::vector<RecordedRequest> log() const;
  void clear_log();

  void set_scenario(std::string path, Scenario scenario);
  // Ends the scenario delays under way, and those that begin before the scenarios
  // change next, at once: a test can hold an answer back until it has seen what it
  // waits for.
  void release_delays();
  void clear_scenario(const std::string& path);
  void clear_scenarios();

  // The catalogue's wireguardDownloadUrl; by default this double's own
  // /downloads/wireguard-installer.exe.
  void set_download_url(std::string url);
  // The bytes served at /downloads/wireguard-installer.exe.
  void set_installer_bytes(std::string bytes);
  // The code that send-code hands out (and register then expects).
  void set_verification_code(std::string code);
  void set_provisioned_peer(ProvisionedPeer peer);

  void add_account(Account account);
  // A valid bearer token for the account with that e-mail, as a sign-in gives.
  std::optional<std::string> issue_token(std::string_view email);

  static constexpr std::string_view installer_path = "/downloads/wireguard-installer.exe";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qn::testing
