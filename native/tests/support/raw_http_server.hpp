#pragma once

// A server on 127.0.0.1 that answers every request with the bytes a test
// writes, for answers no HTTP library would make (endless heads or trailers).
// Plain sockets, so that the POSIX and the Windows suites share it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/loopback.hpp"

namespace qn::test {

class RawHttpServer {
 public:
  // Writes bytes to the client; false once it has hung up.
  using Send = std::function<bool(std::string_view)>;

  explicit RawHttpServer(std::function<void(const Send&)> answer) : answer_(std::move(answer)) {
    listener_ = bound_loopback_socket(port_);
    if (listener_ == NO_SOCKET || ::listen(listener_, 8) != 0) {
      ADD_FAILURE() << "no listening socket on 127.0.0.1";
      return;
    }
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
#ifndef _WIN32
    ::close(listener_);
#endif
  }

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/answer";
  }
  // Bytes written to all connections so far.
  std::size_t sent() const {
    return sent_;
  }

 private:
#ifdef _WIN32
  static constexpr int BOTH_DIRECTIONS = SD_BOTH;
  static constexpr int NO_SIGNAL = 0;
#else
  static constexpr int BOTH_DIRECTIONS = SHUT_RDWR;
  static constexpr int NO_SIGNAL = MSG_NOSIGNAL;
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

  SocketLibrary library_;
  std::function<void(const Send&)> answer_;
  Socket listener_ = NO_SOCKET;
  int port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;  // with client_, guarded by mutex_
  Socket client_ = NO_SOCKET;
  std::atomic<std::size_t> sent_ = 0;
  std::thread thread_;
};

}  // namespace qn::test
