// service-double: the QuenliVPN service stand-in as a program for scripts and
// the demo. Prints its base URL on the first line of standard output (and, for
// HTTPS, the path of its test authority on the second), traces requests on
// standard error, and runs until standard input closes or SIGTERM/SIGINT.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "service_double/service_double.hpp"

namespace {

// Printed to standard output for --help, and to standard error after the bad-argument message,
// before exiting with status 2.
constexpr std::string_view usage =
    "usage: service-double [--port N] [--https] [--cert-dir DIR] [--download-url URL]\n"
    "                      [--installer FILE] [--code CODE] [--peer-public-key KEY]\n"
    "                      [--peer-endpoint HOST:PORT] [--addresses LIST] [--allowed-ips LIST]\n"
    "  --port N          port on 127.0.0.1 (default: any free port)\n"
    "  --https           serve HTTPS with the test certificates\n"
    "  --cert-dir DIR    ca.pem, server.pem and server-key.pem from DIR\n"
    "  --download-url U  wireguardDownloadUrl of the catalogue\n"
    "  --installer FILE  bytes served at /downloads/wireguard-installer.exe\n"
    "  --code CODE       the verification code that send-code hands out\n"
    "  --peer-public-key KEY, --peer-endpoint HOST:PORT, --addresses LIST, --allowed-ips LIST\n"
    "                    provision this peer and these device addresses and allowed IPs\n"
    "                    (LIST: comma-separated) in place of the double's own\n"
    "Demo account: demo@quenli.test / demo-pass-123\n";

// Appends the whole file to out in 64 KiB chunks. Returns false when the file cannot be opened or
// a read error occurs; on a read error, out may already hold part of the file.
bool read_file(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Accepts only one to five decimal digits, so std::stoi can neither throw nor overflow here. The
// final check then rejects 65536 to 99999. "0" passes and leaves the choice of a free port to the
// double, and "00080" reads as 80.
bool parse_port(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(text);
  return port <= 65535;
}

// "a, b,c" -> {"a", "b", "c"}.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma - start);
    item.erase(0, item.find_first_not_of(' '));
    item.erase(item.find_last_not_of(' ') + 1);
    items.push_back(std::move(item));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

}  // namespace

// Parses the flags, configures and starts the double, prints its address, then waits for a stop
// signal or the end of standard input.
int main(int argc, char** argv) {
  qn::testing::ServiceDoubleOptions options;
  std::optional<std::string> download_url, installer_file, code;
  qn::testing::ProvisionedPeer peer;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the following argument by advancing i. With no argument left it yields nothing, so
    // the flag drops to the bad-argument branch.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (arg == "--https") {
      options.https = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else if (arg == "--port" && (v = value()) && parse_port(*v, options.port)) {
    } else if (arg == "--cert-dir" && (v = value())) {
      options.certificates = qn::testing::test_certificates_in(*v);
    } else if (arg == "--download-url" && (v = value())) {
      download_url = v;
    } else if (arg == "--installer" && (v = value())) {
      installer_file = v;
    } else if (arg == "--code" && (v = value())) {
      code = v;
    } else if (arg == "--peer-public-key" && (v = value())) {
      peer.public_key = v;
    } else if (arg == "--peer-endpoint" && (v = value())) {
      peer.endpoint = v;
    } else if (arg == "--addresses" && (v = value())) {
      peer.addresses = split_list(*v);
    } else if (arg == "--allowed-ips" && (v = value())) {
      peer.allowed_ips = split_list(*v);
    } else {
      std::cerr << "service-double: bad argument " << arg << "\n" << usage;
      return 2;
    }
  }

  // Signals are taken synchronously below; block them before any thread starts.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // The mask is inherited by every thread the server spawns later, so SIGTERM and SIGINT stay
  // pending for sigtimedwait below instead of killing the process. Ignoring SIGPIPE keeps a write
  // to a closed client connection from ending the program.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Each finished request is traced as "METHOD target -> status" on standard error, which keeps
  // standard output free for the address lines.
  options.on_request = [](const qn::testing::RecordedRequest& r, int status) {
    std::fprintf(stderr, "%s %s -> %d\n", r.method.c_str(), r.target.c_str(), status);
  };
  qn::testing::ServiceDouble service(options);
  if (download_url) service.set_download_url(*download_url);
  if (code) service.set_verification_code(*code);
  // Always installed. Flags that were not given stay empty optionals, and the double uses its own
  // values for those fields.
  service.set_provisioned_peer(std::move(peer));
  if (installer_file) {
    std::string bytes;
    if (!read_file(*installer_file, bytes)) {
      std::cerr << "service-double: cannot read " << *installer_file << "\n";
      return 1;
    }
    service.set_installer_bytes(std::move(bytes));
  }
  if (!service.start()) {
    std::cerr << "service-double: cannot listen on 127.0.0.1:" << options.port
              << (options.https ? " (or the certificates cannot be loaded)" : "") << "\n";
    return 1;
  }
  // Scripts read these lines to find the double. The flush is needed because a piped standard
  // output is fully buffered.
  std::cout << service.base_url() << "\n";
  if (options.https) std::cout << service.ca_cert_path() << "\n";
  std::cout.flush();

  // Each pass checks for a pending stop signal without waiting, then polls standard input for up
  // to 100 ms, so a signal is noticed within about that time.
  const timespec no_wait{0, 0};
  for (;;) {
    if (sigtimedwait(&stop_signals, nullptr, &no_wait) > 0) break;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 100);
    // A failed poll, for example one interrupted by a signal, is simply retried.
    if (ready < 0) continue;
    if (ready == 0) continue;
    char buf[256];
    // End of input, a read error or a closed descriptor (POLLNVAL) stops the double. Any bytes
    // that are read are discarded.
    if ((in.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      const ssize_t n = (in.revents & POLLNVAL) ? 0 : read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) break;
    }
  }
  service.stop();
  return 0;
}
