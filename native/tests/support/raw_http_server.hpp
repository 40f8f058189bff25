#pragma once

// A server on 127.0.0.1 that answers every request with the bytes a test
// writes, for answers no HTTP library would make (endless heads or trailers).
// Plain sockets, so that the POSIX and the Windows suites share it.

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

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qn::test {

class RawHttpServer {
 public:
  // Writes bytes to the client; false once it has hung up.
  using Send = std::function<bool(std::string_view)>;

  explicit RawHttpServer(std::function<void(const Send&)> answer) : answer_(std::move(answer)) {
#ifdef _WIN32
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket on 127.0.0.1";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  ~RawHttpServer() {
    {
      // Ends a blocked accept and a blocked write alike.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      ::shutdown(listener_, BOTH_DIRECTIONS);
      if (client_ != NO_SOCKET) ::shutdown(client_, BOTH_DIRECTIONS);
    }
#ifdef _WIN32
    // Winsock does not end a blocked accept on shutdown, only on close.
    ::closesocket(listener_);
#endif
    if (thread_.joinable()) thread_.join();
#ifdef _WIN32
    if (started_) WSACleanup();
#else
    ::close(listener_);
#endif
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/answer"; }
  // Bytes written to all connections so far.
  std::size_t sent() const { return sent_; }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket NO_SOCKET = INVALID_SOCKET;
  static constexpr int BOTH_DIRECTIONS = SD_BOTH;
  static constexpr int NO_SIGNAL = 0;
  static void close_socket(Socket s) { ::closesocket(s); }
#else
  using Socket = int;
  static constexpr Socket NO_SOCKET = -1;
  static constexpr int BOTH_DIRECTIONS = SHUT_RDWR;
  static constexpr int NO_SIGNAL = MSG_NOSIGNAL;
  static void close_socket(Socket s) { ::close(s); }
#endif

  void serve() {
    for (;;) {
      const Socket client = ::accept(listener_, nullptr, nullptr);
      if (client == NO_SOCKET) return;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) {
          close_socket(client);
          return;
        }
        client_ = client;
      }
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const auto got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      answer_([&](std::string_view bytes) {
        while (!bytes.empty()) {
          const auto put = ::send(client, bytes.data(), static_cast<int>(bytes.size()), NO_SIGNAL);
          if (put <= 0) return false;
          sent_ += static_cast<std::size_t>(put);
          bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
      });
      {
        std::lock_guard lock(mutex_);
        client_ = NO_SOCKET;
      }
      close_socket(client);
    }
  }

  std::function<void(const Send&)> answer_;
  bool started_ = false;
  Socket listener_ = NO_SOCKET;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;  // with client_, guarded by mutex_
  Socket client_ = NO_SOCKET;
  std::atomic<std::size_t> sent_ = 0;
  std::thread thread_;
};

}  // namespace qn::test
