#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "support/loopback.hpp"
#include "support/raw_http_server.hpp"

namespace qn::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a cpp-httplib server on 127.0.0.1 for the length of a test.
class LocalServer {
 public:
  // Takes ownership of any httplib::Server, so the same wrapper runs both the plain server and the
  // SSLServer.
  explicit LocalServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {}
  // Stopping here joins the listen thread; destroying a std::thread that is still joinable would
  // terminate the process.
  ~LocalServer() { stop(); }

  httplib::Server& routes() { return *server_; }

  void start() {
    // The system picks a free port, so servers in the same process never collide; a result of 0 or
    // less means binding failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    // ASSERT_GT returns from start only, so no listen thread is started when binding failed.
    ASSERT_GT(port_, 0);
    // listen_after_bind blocks in the thread until stop; the loop below waits for it, so a request
    // sent right after start is not refused.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  // Acts only while the listen thread runs, so the destructor does nothing more after an explicit
  // stop.
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Holds the threads that wait on it until it is released (or for ten minutes at most).
class Gate {
 public:
  // The predicate covers spurious wake-ups and a release that came before the wait; the ten-minute
  // bound keeps a missed release from blocking a handler thread forever.
  void wait() {
    std::unique_lock lock(mutex_);
    open_.wait_for(lock, 10min, [this] { return released_; });
  }
  // Setting the flag under the lock before notify_all means no waiter can check the predicate and
  // then miss the wake-up; once released, every later wait returns at once.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    open_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable open_;
  bool released_ = false;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A throw-away certificate authority and a server certificate for 127.0.0.1
// and localhost, made once for the suite.
struct TestAuthority {
  // folder holds every generated file and is removed in TearDownTestSuite; ca_pem stays empty when
  // any step fails.
  fs::path folder;
  std::string ca_pem;
  fs::path cert, key;
};

// Runs three openssl commands in order: a self-signed CA with CA:TRUE and keyCertSign, a server
// key with its signing request, and the signing of that request with ext.cnf. Any failure returns
// early with ca_pem empty, and the one test that needs it reports the failure.
TestAuthority make_authority() {
  TestAuthority authority;
  std::string pattern = (fs::temp_directory_path() / "qn-http-ca-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, which is why pattern is a mutable string.
  if (!::mkdtemp(pattern.data())) return authority;
  authority.folder = pattern;
  const auto at = [&](const char* name) { return (authority.folder / name).string(); };
  // The subjectAltName covers both host names the HTTPS test connects with; a certificate naming
  // only one of them would fail the name check for the other.
  std::ofstream(at("ext.cnf")) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                                  "basicConstraints=CA:FALSE\n"
                                  "extendedKeyUsage=serverAuth\n";
  const std::vector<std::vector<std::string>> steps = {
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=QN Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
       "keyUsage=critical,keyCertSign,cRLSign"},
      {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
       at("server.key"), "-out", at("server.csr"), "-subj", "/CN=localhost"},
      {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
       "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("ext.cnf")},
  };
  for (const auto& step : steps) {
    // Later steps read files made by earlier ones, so a start failure or a nonzero exit stops the
    // sequence.
    auto ran = run_process("openssl", step);
    if (!ran || ran->exit_code != 0) return authority;
  }
  authority.ca_pem = slurp(at("ca.pem"));
  authority.cert = at("server.pem");
  authority.key = at("server.key");
  return authority;
}

// Marks the test failed when the client cannot be created; callers override single settings with
// designated initializers.
HttpClient make_client(HttpSettings settings = {}) {
  auto client = HttpClient::create(std::move(settings));
  EXPECT_TRUE(client);
  return std::move(*client);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Made once per suite because the openssl steps are slow; the raw pointer lives until
  // TearDownTestSuite deletes it.
  static void SetUpTestSuite() { authority_ = new TestAuthority(make_authority()); }
  static void TearDownTestSuite() {
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(authority_->folder, ignored);
    delete authority_;
  }

  void SetUp() override {
    // The local servers are reached directly even where a proxy is configured.
    set_env_var("no_proxy", "127.0.0.1,localhost");
    auto& r = server_.routes();
    r.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          "hello " + req.get_header_value("Accept") + " " + req.get_header_value("X-Extra"),
          "text/plain");
    });
    // Answers with the status named in the path, for example 404 for /status/404, with a JSON body
    // the client must not return; a 204 gets no body.
    r.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      if (res.status != 204) res.set_content("{\"error\":\"never read\"}", "application/json");
    });
    // Each step redirects to the next lower number, so /chain/N takes N redirects before /chain/0
    // answers "end".
    r.Get(R"(/chain/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1]);
      if (left == 0) {
        res.set_content("end", "text/plain");
      } else {
        res.status = 302;
        res.set_header("Location", "/chain/" + std::to_string(left - 1));
      }
    });
    r.Get("/auth-echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>",
          "text/plain");
    });
    // Redirects to the same server under the name localhost, which is a different host from
    // 127.0.0.1.
    r.Get("/to-localhost", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location",
                     "http://localhost:" + std::to_string(server_.port()) + "/auth-echo");
    });
    // A relative Location keeps the request on 127.0.0.1.
    r.Get("/to-same-host", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "/auth-echo");
    });
    // Answers "method|Content-Type|body", for example "GET||" for a GET with neither a content
    // type nor a body.
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" + req.body,
                      "text/plain");
    };
    r.Get("/echo", echo);
    r.Post("/echo", echo);
    // Redirects a POST with the status taken from the path, so 303 and 307 can be compared.
    r.Post(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/echo");
    });
    // A 3xx without a Location cannot be followed, so the client must hand it back as an answer.
    r.Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
      res.status = 300;
      res.set_content("choices", "text/plain");
    });
    // Held answers wait until the test ends, so only the client's own limit ends them.
    r.Get("/held-head", [this](const httplib::Request&, httplib::Response& res) {
      held_.wait();
      res.set_content("late", "text/plain");
    });
    // Sends "first " at once, then pauses for the given milliseconds or until the gate opens, then
    // sends "second", so the head arrives promptly and only the body is slow.
    r.Get(R"(/slow-body/(\d+|held))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string pause = req.matches[1];
      res.set_chunked_content_provider(
          "text/plain", [this, pause](std::size_t, httplib::DataSink& sink) {
            sink.write("first ", 6);
            if (pause == "held") {
              held_.wait();
            } else {
              std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(pause)));
            }
            sink.write("second", 6);
            sink.done();
            return true;
          });
    });
    server_.start();
  }
  // Opens the gate so blocked handlers return and the server's stop can join its thread; otherwise
  // they would wait up to ten minutes.
  void TearDown() override { held_.release(); }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }

  static TestAuthority* authority_;
  Gate held_;  // outlives the server, whose handlers may wait on it
  // A new server, on a new port, for each test.
  LocalServer server_{std::make_unique<httplib::Server>()};
};

TestAuthority* HttpClientTest::authority_ = nullptr;

TEST_F(HttpClientTest, GetReturnsStatusAndBodyWithDefaultAccept) {
  auto client = make_client();
  auto answer = client.get(url("/hello"), {{"X-Extra", "given"}});
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "hello */* given");
  // The client is reused; blanks around an address are not part of it.
  auto padded = client.get("  " + url("/hello") + "\n");
  ASSERT_TRUE(padded) << padded.error().description;
  // X-Extra was not sent again, so the extra headers belong to one request only.
  EXPECT_EQ(padded->body, "hello */* ");
}

TEST_F(HttpClientTest, ErrorStatusesNameCodeReasonAndAddress) {
  auto client = make_client();
  const std::pair<int, std::string> cases[] = {
      {404, "HTTP status client error (404 Not Found)"},
      {401, "HTTP status client error (401 Unauthorized)"},
      {400, "HTTP status client error (400 Bad Request)"},
      {500, "HTTP status server error (500 Internal Server Error)"},
      {503, "HTTP status server error (503 Service Unavailable)"},
  };
  for (const auto& [status, text] : cases) {
    const auto address = url("/status/" + std::to_string(status));
    auto answer = client.get(address);
    ASSERT_FALSE(answer) << status;
    // The text names the status class, the code with its reason phrase, and the requested address.
    EXPECT_EQ(answer.error().description, text + " for url (" + address + ")");
  }
  // Other statuses are answers: a 204 with its empty body, a 3xx not followed.
  auto empty = client.get(url("/status/204"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
  auto choices = client.get(url("/no-location"));
  ASSERT_TRUE(choices) << choices.error().description;
  EXPECT_EQ(choices->status, 300);
}

TEST_F(HttpClientTest, UnreachableAndUnusableAddresses) {
  auto client = make_client();
  const test::RefusedPort port;
  // The test expects nothing to be listening at this port, so the connection is refused.
  const auto refused = port.base_url() + "/api/public/bootstrap";
  auto answer = client.get(refused);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().description, "error sending request for url (" + refused + ")");

  // An address that cannot be parsed gets no "for url" suffix, while an unsupported scheme does,
  // because that address parsed.
  EXPECT_EQ(client.get("not a url").error().description, "builder error");
  EXPECT_EQ(client.get("ftp://127.0.0.1/x").error().description,
            "builder error for url (ftp://127.0.0.1/x)");
  // decode_error gives the same text that the body failures in later tests report.
  EXPECT_EQ(decode_error().description, "error decoding response body");
}

TEST_F(HttpClientTest, HeadAndBodyHaveSeparateTimeouts) {
  // The held answers never come before the test ends: the limits must end these requests.
  auto late_head = make_client({.head_timeout = 1s}).get(url("/held-head"));
  ASSERT_FALSE(late_head);
  EXPECT_EQ(late_head.error().description,
            "error sending request for url (" + url("/held-head") + ")");

  // The head arrives at once, so the 60-second head limit is met; the held body is ended by the
  // one-second body limit and reported as a decoding error.
  auto late_body =
      make_client({.head_timeout = 60s, .body_timeout = 1s}).get(url("/slow-body/held"));
  ASSERT_FALSE(late_body);
  EXPECT_EQ(late_body.error().description, "error decoding response body");

  // A body that takes longer than the head limit but less than its own is fine.
  auto patient = make_client({.head_timeout = 4s, .body_timeout = 120s});
  // The body pauses 5 s, longer than the 4 s head limit but within 120 s; success shows that the
  // head limit stops counting once the head is in.
  auto slow_body = patient.get(url("/slow-body/5000"));
  ASSERT_TRUE(slow_body) << slow_body.error().description;
  EXPECT_EQ(slow_body->body, "first second");
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirectsInARow) {
  auto client = make_client();
  auto ten = client.get(url("/chain/10"));
  ASSERT_TRUE(ten) << ten.error().description;
  EXPECT_EQ(ten->body, "end");  // the answer of /chain/0

  // /chain/11 needs eleven redirects, and the one refused comes from /chain/1, which is the
  // address the error names.
  auto eleven = client.get(url("/chain/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().description,
            "error following redirect for url (" + url("/chain/1") + ")");

  // With a limit of 3, /chain/4 goes to 3, 2 and 1, and the fourth redirect, from /chain/1, is
  // refused.
  auto three = make_client({.max_redirects = 3}).get(url("/chain/4"));
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().description,
            "error following redirect for url (" + url("/chain/1") + ")");
}

TEST_F(HttpClientTest, AuthorizationStaysWithItsHost) {
  auto client = make_client();
  const HttpHeaders auth = {{"Authorization", "Bearer secret-token"}};
  auto same = client.get(url("/to-same-host"), auth);
  ASSERT_TRUE(same) << same.error().description;
  EXPECT_EQ(same->body, "Bearer secret-token");
  // Same server, different host name: the header is dropped.
  auto other = client.get(url("/to-localhost"), auth);
  ASSERT_TRUE(other) << other.error().description;
  EXPECT_EQ(other->body, "<none>");
}

TEST_F(HttpClientTest, PostSendsJsonAndRedirectsLikeBrowsers) {
  auto client = make_client();
  auto posted = client.post_json(url("/echo"), R"({"email":"a@b.c"})");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, R"(POST|application/json|{"email":"a@b.c"})");
  // A content type given in any letter case replaces the default rather than adding a second one.
  auto own_type = client.post_json(url("/echo"), "{}", {{"content-type", "application/json; x=1"}});
  ASSERT_TRUE(own_type);
  EXPECT_EQ(own_type->body, "POST|application/json; x=1|{}");

  // 303 turns the request into a GET without body; 307 repeats it unchanged.
  auto see_other = client.post_json(url("/redirect/303"), "{}");
  ASSERT_TRUE(see_other);
  // The method became GET, and the content type and body are both gone.
  EXPECT_EQ(see_other->body, "GET||");
  auto temporary = client.post_json(url("/redirect/307"), R"({"k":1})");
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->body, R"(POST|application/json|{"k":1})");
}

TEST_F(HttpClientTest, HttpsTrustsOnlyTheGivenRoots) {
  // Fails here with a plain message when make_authority could not run openssl.
  ASSERT_FALSE(authority_->ca_pem.empty()) << "openssl could not make the test authority";
  LocalServer tls(
      std::make_unique<httplib::SSLServer>(authority_->cert.c_str(), authority_->key.c_str()));
  // Taken for the redirect from https back to plain http.
  const int plain_port = server_.port();
  tls.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  tls.routes().Get("/to-http", [plain_port](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:" + std::to_string(plain_port) + "/hello");
  });
  tls.start();
  const auto https = [&](std::string_view host, std::string_view path) {
    return "https://" + std::string(host) + ":" + std::to_string(tls.port()) + std::string(path);
  };

  auto trusting = make_client({.trusted_roots_pem = authority_->ca_pem});
  // Both names in the certificate's subjectAltName must pass verification.
  for (const auto host : {"127.0.0.1", "localhost"}) {
    auto answer = trusting.get(https(host, "/hello"));
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(answer->body, "secure");
  }
  // A redirect from https to plain http is refused, not followed.
  auto downgrade = trusting.get(https("127.0.0.1", "/to-http"));
  ASSERT_FALSE(downgrade);
  EXPECT_EQ(downgrade.error().description,
            "error following redirect for url (" + https("127.0.0.1", "/to-http") + ")");

  // The built-in public roots do not know the test authority.
  auto builtin = make_client().get(https("127.0.0.1", "/hello"));
  ASSERT_FALSE(builtin);
  EXPECT_EQ(builtin.error().description,
            "error sending request for url (" + https("127.0.0.1", "/hello") + ")");
}

// Bodies of any size, made as they are sent: declared with a Content-Length,
// streamed in chunks without one, or streamed without end.
class HttpBodyLimit : public ::testing::Test {
 protected:
  // Each route builds its body from FILL as it is sent, so even a body declared as a terabyte
  // needs only 64 KiB of memory.
  void SetUp() override {
    set_env_var("no_proxy", "127.0.0.1,localhost");
    auto& r = server_.routes();
    // The Content-Length is the number in the path; each call writes at most one FILL, and httplib
    // calls again until the declared length is sent.
    r.Get(R"(/declared/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content_provider(std::stoull(req.matches[1]), "application/octet-stream",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 return sink.write(FILL.data(), std::min(length, FILL.size()));
                               });
    });
    // Chunked, with no length: it writes until offset reaches total, then calls done; for example
    // /streamed/5 sends five 'x' bytes and ends.
    r.Get(R"(/streamed/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = std::stoull(req.matches[1]);
      res.set_chunked_content_provider(
          "application/octet-stream", [total](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
              sink.done();
              return true;
            }
            return sink.write(FILL.data(), std::min(total - offset, FILL.size()));
          });
    });
    // Promises a length, then holds the body back until the test lets go.
    r.Get(R"(/promised/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Returning false after the release ends the response; until then the client has only a head
      // with the promised length.
      res.set_content_provider(std::stoull(req.matches[1]), "application/octet-stream",
                               [this](std::size_t, std::size_t, httplib::DataSink&) {
                                 while (!released_) std::this_thread::sleep_for(1ms);
                                 return false;
                               });
    });
    // Never calls done, so the body goes on until the connection closes.
    r.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [](std::size_t, httplib::DataSink& sink) {
                                         return sink.write(FILL.data(), FILL.size());
                                       });
    });
    server_.start();
  }

  // Lets a held /promised provider return, so the server can stop.
  void TearDown() override { released_ = true; }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }

  // Atomic because a server thread polls it while TearDown sets it on the test thread.
  std::atomic<bool> released_ = false;
  // 64 << 10 is 65536 bytes of 'x', the most any single write sends.
  static inline const std::string FILL = std::string(std::size_t{64} << 10, 'x');
  LocalServer server_{std::make_unique<httplib::Server>()};
};

TEST_F(HttpBodyLimit, ABodyBeyondTheLimitIsUndecodable) {
  // The boundary: exactly MAX_ANSWER_BODY_BYTES is accepted and one byte more is refused, for both
  // declared and chunked bodies.
  const std::string limit = std::to_string(MAX_ANSWER_BODY_BYTES);
  const std::string beyond = std::to_string(MAX_ANSWER_BODY_BYTES + 1);
  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {"/declared/" + limit, true},
      {"/declared/" + beyond, false},
      {"/streamed/" + limit, true},
      {"/streamed/" + beyond, false},
  };
  auto client = make_client();
  for (const Case& c : cases) {
    auto answer = client.get(url(c.path));
    if (c.accepted) {
      ASSERT_TRUE(answer) << c.path << ": " << answer.error().description;
      EXPECT_EQ(answer->body.size(), MAX_ANSWER_BODY_BYTES) << c.path;
    } else {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().description, "error decoding response body") << c.path;
    }
  }
  // The client is still usable after refusing.
  auto small = client.get(url("/streamed/5"));
  ASSERT_TRUE(small) << small.error().description;
  // /streamed/5 gives five bytes, far below the limit.
  EXPECT_EQ(small->body, "xxxxx");
}

TEST_F(HttpBodyLimit, ReadingStopsAtTheLimit) {
  // Only the size limit ends these before the body time-out: a client that read
  // on (or waited for the promised body) would take the whole minute.
  auto client = make_client({.body_timeout = std::chrono::seconds(60), .max_body_bytes = 1000});
  // An endless chunked body, a 1001-byte promise that never arrives, and a declared 2^40-byte
  // body: each is over 1000 bytes by its length or by its first bytes.
  for (const auto* path : {"/endless", "/promised/1001", "/declared/1099511627776"}) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = client.get(url(path));
    // Thirty seconds is half the body time-out, so passing means the size limit, not the time-out,
    // ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << path;
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().description, "error decoding response body") << path;
  }
  // Exactly the limit still passes.
  auto exact = client.get(url("/declared/1000"));
  ASSERT_TRUE(exact) << exact.error().description;
  EXPECT_EQ(exact->body.size(), 1000u);
}

// Each line is 112 bytes: the 10-byte name and blank, 100 'f' bytes and CRLF.
const std::string FILLER_LINE = "X-Filler: " + std::string(100, 'f') + "\r\n";
// Far above what the client may read of a refused answer, socket buffers
// included, and far below what a client reading on would take.
constexpr std::size_t READ_AT_MOST = std::size_t{64} << 20;

TEST(HttpHeadLimit, AnEndlessHeadIsRefusedAsNotSent) {
  struct Case {
    const char* name;
    std::string start, repeated;
  };
  // One case grows a single head without end; the other sends interim 100 answers without end,
  // each a complete small head.
  const Case cases[] = {
      {"header lines", "HTTP/1.1 200 OK\r\n", FILLER_LINE},
      {"interim answers", "", "HTTP/1.1 100 Continue\r\n" + FILLER_LINE + "\r\n"},
  };
  set_env_var("no_proxy", "127.0.0.1,localhost");
  for (const Case& c : cases) {
    // Sends the start once, then the repeated part until a send fails, which happens once the
    // client has stopped reading.
    test::RawHttpServer server([&](const test::RawHttpServer::Send& send) {
      if (!send(c.start)) return;
      while (send(c.repeated)) {
      }
    });
    {
      auto answer = make_client().get(server.url());
      ASSERT_FALSE(answer) << c.name;
      // A head that never ends is reported as a send error, as if no answer had come.
      EXPECT_EQ(answer.error().description, "error sending request for url (" + server.url() + ")")
          << c.name;
    }
    // sent() counts the bytes the server got out; staying under 64 MiB shows the client stopped
    // reading early.
    EXPECT_LT(server.sent(), READ_AT_MOST) << c.name;
  }
}

// A complete chunked answer with the body "hello" and a final 0 chunk, but with no empty line
// closing the trailer section, so anything sent after it is read as trailers.
const std::string CHUNKED_HELLO =
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
    "5\r\nhello\r\n0\r\n";

TEST(HttpHeadLimit, EndlessTrailersMakeTheBodyUndecodable) {
  set_env_var("no_proxy", "127.0.0.1,localhost");
  test::RawHttpServer server([](const test::RawHttpServer::Send& send) {
    if (!send(CHUNKED_HELLO)) return;
    while (send(FILLER_LINE)) {
    }
  });
  {
    auto answer = make_client().get(server.url());
    ASSERT_FALSE(answer);
    // The head and body had both arrived, so the endless trailers count against the body and come
    // out as a decoding error.
    EXPECT_EQ(answer.error().description, "error decoding response body");
  }
  EXPECT_LT(server.sent(), READ_AT_MOST);
}

TEST(HttpHeadLimit, TrailersWithinTheLimitChangeNothing) {
  set_env_var("no_proxy", "127.0.0.1,localhost");
  // Trailers come after the body: one that names a redirect or a length is not
  // read as a header.
  const std::string trailers[] = {
      "X-Checksum: 5d41402abc4b2a76\r\n\r\n",
      "Location: /elsewhere\r\nContent-Length: 99999999999\r\n\r\n",
  };
  for (const auto& trailer : trailers) {
    // Each server sends the whole answer, with its trailer block, in one piece.
    test::RawHttpServer server(
        [&](const test::RawHttpServer::Send& send) { send(CHUNKED_HELLO + trailer); });
    auto answer = make_client().get(server.url());
    ASSERT_TRUE(answer) << trailer << answer.error().description;
    EXPECT_EQ(answer->status, 200) << trailer;
    // The body is still "hello": the trailing Content-Length changes nothing and the Location
    // trailer causes no redirect.
    EXPECT_EQ(answer->body, "hello") << trailer;
  }
}

}  // namespace
}  // namespace qn::platform
