#pragma once

// All mutable state of the native side, behind one lock with a poisoned mark.

#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/api_client.hpp"
#include "platform/http_client.hpp"
#include "records/app_error.hpp"
#include "records/catalogue.hpp"
#include "records/controller_status.hpp"
#include "records/messages.hpp"
#include "records/session_snapshot.hpp"
#include "session/session_store.hpp"
#include "wireguard/desktop_backend.hpp"

namespace qn {

struct DesktopVpnController {
  VpnStatus status;
  ApiClient api;
  SessionStore session_store;
  AuthSnapshot session;
  std::vector<PlanSummary> plans;
  DesktopBackend backend;

  // A fresh report from the backend, also stored as status.backend.
  BackendHealth refresh_backend_health();

  // The session's fingerprint; when it has none, a new one is stored in the
  // session and the session file is written (a failed write is ignored). Fails
  // only when the system's random source fails ("io_error"); nothing changes then.
  std::expected<std::string, AppError> ensure_device_fingerprint();

  // After a failure that may have left the tunnel's service behind
  // (errors::leaves_tunnel_service) the tunnel is the recorded one: it may run,
  // and it starts at the next boot, so the status, disconnect and the next
  // connect find it until a status or a removal finds its service gone. Other
  // failures leave the record as it is.
  void record_left_tunnel(const AppError& failure, ActiveTunnel tunnel);

  // Keeps a copy of the plans of a successful catalogue fetch.
  void cache_public_bootstrap(const PublicBootstrapPayload& payload);
};

// The controller and its lock. `poisoned` is set when an operation ends with an
// exception while holding the lock, and is never cleared.
struct ControllerCell {
  explicit ControllerCell(DesktopVpnController value) : controller(std::move(value)) {}

  std::mutex mutex;
  bool poisoned = false;  // read and written only with `mutex` held
  DesktopVpnController controller;
};

// Exclusive access to the controller for one operation. Releasing it while an
// exception propagates out of the operation marks the lock poisoned.
class ControllerGuard {
 public:
  ControllerGuard(ControllerGuard&&) = default;
  ControllerGuard& operator=(ControllerGuard&&) = delete;
  ControllerGuard(const ControllerGuard&) = delete;
  ~ControllerGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_)
      cell_->poisoned = true;
  }

  DesktopVpnController& operator*() const { return cell_->controller; }
  DesktopVpnController* operator->() const { return &cell_->controller; }

 private:
  friend class ManagedVpnController;
  ControllerGuard(std::shared_ptr<ControllerCell> cell, std::unique_lock<std::mutex> lock)
      : cell_(std::move(cell)), lock_(std::move(lock)) {}

  // Declared first so that the lock is released before the reference is dropped.
  std::shared_ptr<ControllerCell> cell_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_ = std::uncaught_exceptions();
};

namespace detail {
template <class T>
struct is_app_expected : std::false_type {};
template <class T>
struct is_app_expected<std::expected<T, AppError>> : std::true_type {};
}  // namespace detail

// The managed application state. Copies share the one controller (the copy is
// the reference a command or a worker holds for its duration).
class ManagedVpnController {
 public:
  struct Options {
    // Settings of the service API client (tests: short time-outs, a test CA).
    platform::HttpSettings http;
  };

  // Builds the controller: Windows backend and its health, the session store
  // (or compatibility mode), the stored session, the start message and the API
  // client. Fails only when the HTTP client cannot be built twice; the text is
  // then the fatal start-up message.
  static std::expected<ManagedVpnController, std::string> create(Options options = {});

  explicit ManagedVpnController(std::shared_ptr<ControllerCell> cell) : inner(std::move(cell)) {}

  // Waits for the lock (no time-out). "state_poisoned" when an earlier operation
  // ended abnormally; the lock is then released at once.
  std::expected<ControllerGuard, AppError> lock() const;

  // Runs op(DesktopVpnController&) under the lock. op returns a value or a
  // std::expected<T, AppError>; an AppError leaves the lock healthy, an
  // exception poisons it and propagates to the caller.
  template <class F>
  auto with_lock(F&& op) const {
    using Raw = std::invoke_result_t<F&, DesktopVpnController&>;
    if constexpr (detail::is_app_expected<Raw>::value) {
      auto guard = lock();
      if (!guard) return Raw(std::unexpect, std::move(guard.error()));
      return Raw(op(**guard));
    } else if constexpr (std::is_void_v<Raw>) {
      auto guard = lock();
      if (!guard) return std::expected<void, AppError>(std::unexpect, std::move(guard.error()));
      op(**guard);
      return std::expected<void, AppError>();
    } else {
      using Result = std::expected<Raw, AppError>;
      auto guard = lock();
      if (!guard) return Result(std::unexpect, std::move(guard.error()));
      return Result(op(**guard));
    }
  }

  std::shared_ptr<ControllerCell> inner;
};

}  // namespace qn
