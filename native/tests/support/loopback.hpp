#pragma once

// Plain sockets on 127.0.0.1, so that the POSIX and the Windows suites share them.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <string>

namespace qn::test {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket NO_SOCKET = INVALID_SOCKET;
inline void close_socket(Socket s) {
  ::closesocket(s);
}
#else
using Socket = int;
inline constexpr Socket NO_SOCKET = -1;
inline void close_socket(Socket s) {
  ::close(s);
}
#endif

// Winsock, started for as long as this lives; nothing to start elsewhere.
class SocketLibrary {
 public:
#ifdef _WIN32
  SocketLibrary() {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~SocketLibrary() {
    if (started_) WSACleanup();
  }

 private:
  bool started_ = false;
#endif
};

// A stream socket bound to a port of the system's choice on 127.0.0.1, which goes to `port`;
// NO_SOCKET when there is none.
inline Socket bound_loopback_socket(int& port) {
  const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == NO_SOCKET) return NO_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close_socket(s);
    return NO_SOCKET;
  }
  port = ntohs(address.sin_port);
  return s;
}

// A port on 127.0.0.1 that refuses connections for as long as this object lives. The socket
// stays bound and never listens: a port that was only looked up and let go could be given to
// another program (a suite running beside this one) before the test connects to it.
class RefusedPort {
 public:
  RefusedPort() : socket_(bound_loopback_socket(port_)) {
    if (socket_ == NO_SOCKET) ADD_FAILURE() << "no socket bound on 127.0.0.1";
  }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  ~RefusedPort() {
    if (socket_ != NO_SOCKET) close_socket(socket_);
  }

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  SocketLibrary library_;
  int port_ = 0;
  Socket socket_;
};

}  // namespace qn::test
