#pragma once

// The one runner behind every row of the command table. A row names the
// thread; the body's parameters say what else the call needs:
//
//   void (Shell&)                                      no controller, no request; answers null
//   expected<T> (const ManagedVpnController& [, Q])    on the event loop, under the controller
//   expected<T> (DesktopVpnController& [, Q])          a job on a worker thread
//
// Q is the member "request" of the arguments: a record R (required) or
// std::optional<R> (absent or null gives none). Bodies without Q ignore the
// arguments. An unreadable request is rejected before the state is looked at.
// A job's body gets the controller already locked: the runner locks it and
// takes the job's answer turn before releasing it, so no job can answer out
// of the order in which the jobs held the lock.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/long_running_commands.hpp"
#include "host/answer.hpp"
#include "host/fault_hook.hpp"
#include "host/shell.hpp"
#include "records/app_error.hpp"
#include "records/messages.hpp"
#include "state/controller.hpp"

namespace qn {

enum class CommandThread { event_loop, worker };

namespace runner {

struct NoRequest {};

template <class Body>
struct Signature;

template <>
struct Signature<void (*)(Shell&)> {
  static constexpr bool uses_controller = false;
  static constexpr bool on_worker = false;
  using Request = NoRequest;
};

template <class T>
struct Signature<std::expected<T, AppError> (*)(const ManagedVpnController&)> {
  static constexpr bool uses_controller = true;
  static constexpr bool on_worker = false;
  using Request = NoRequest;
  using Result = T;
};

template <class T, class Q>
struct Signature<std::expected<T, AppError> (*)(const ManagedVpnController&, Q)> {
  static constexpr bool uses_controller = true;
  static constexpr bool on_worker = false;
  using Request = Q;
  using Result = T;
};

template <class T>
struct Signature<std::expected<T, AppError> (*)(DesktopVpnController&)> {
  static constexpr bool uses_controller = true;
  static constexpr bool on_worker = true;
  using Request = NoRequest;
  using Result = T;
};

template <class T, class Q>
struct Signature<std::expected<T, AppError> (*)(DesktopVpnController&, Q)> {
  static constexpr bool uses_controller = true;
  static constexpr bool on_worker = true;
  using Request = Q;
  using Result = T;
};

template <class Q>
inline constexpr bool is_optional = false;
template <class R>
inline constexpr bool is_optional<std::optional<R>> = true;

// The member "request" of the argument object; null when it is absent or the
// arguments are not an object.
inline const json::Value* request_member(const json::Value& args) {
  const json::Object* object = args.as_object();
  if (!object) return nullptr;
  auto found = object->find("request");
  return found == object->end() ? nullptr : &found->second;
}

template <class Q>
std::expected<Q, std::string> read_request(std::string_view command, const InvokeArgs& args) {
  if constexpr (std::is_same_v<Q, NoRequest>) {
    return NoRequest{};
  } else {
    const json::Value* value = std::get_if<json::Value>(&args);
    if (!value) return std::unexpected(bytes_payload_text(command));
    const json::Value* request = request_member(*value);
    if constexpr (is_optional<Q>) {
      if (!request || request->is_null()) return Q();
      auto record = json::read_value<typename Q::value_type>(*request);
      if (!record) return std::unexpected(invalid_request_text(command, record.error()));
      return Q(std::move(*record));
    } else {
      if (!request) return std::unexpected(missing_request_text(command));
      auto record = json::read_value<Q>(*request);
      if (!record) return std::unexpected(invalid_request_text(command, record.error()));
      return std::move(*record);
    }
  }
}

// The body with the state and the request when it reads one.
template <auto Body, class State, class Q>
auto call_body(State&& state, Q&& request) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Q>, NoRequest>) {
    return Body(std::forward<State>(state));
  } else {
    return Body(std::forward<State>(state), std::move(request));
  }
}

// One job: locks the controller through the job's own reference, runs the body
// and takes `turn` before the lock is released; the reference is dropped when
// the job ends. An exception poisons the lock, takes no turn and leaves the job.
template <auto Body, class Q>
auto run_job(ManagedVpnController state, std::string_view command, Q request, AnswerTurn& turn) {
  return state.with_lock([&](DesktopVpnController& controller) {
    test_hooks::fault_point(command);
    auto result = call_body<Body>(controller, std::move(request));
    turn = AnswerTurn(answer_order());
    return result;
  });
}

// Hands the job to the shell's runtime; when it ends, maps an abnormal end,
// sends the status event for a tunnel status and answers.
template <auto Body, class T, class Q>
void hand_to_worker(Shell& app, std::string command, ManagedVpnController state, Q request,
                    Responder answer) {
  using Outcome = std::expected<T, AppError>;
  auto pending = std::make_shared<Responder>(std::move(answer));
  // The job and its continuation run on the same worker thread, which owns the turn.
  auto turn = std::make_shared<AnswerTurn>();
  app.tasks().spawn<Outcome>(
      [command = std::move(command), state = std::move(state), request = std::move(request),
       turn]() mutable {
        return run_job<Body>(std::move(state), command, std::move(request), *turn);
      },
      [&app, pending, turn](std::expected<Outcome, JoinError> joined) {
        Outcome outcome =
            joined ? std::move(*joined) : Outcome(std::unexpect, map_join_error(joined.error()));
        if constexpr (std::is_same_v<T, VpnStatus>) {
          if (outcome) send_status_event(app, *outcome);
        }
        answer_call(*pending, outcome);
        if (turn->owns_lock()) turn->unlock();
      });
}

// Reads the request, finds the state, runs the body (or hands it over) and answers.
template <CommandThread Thread, auto Body>
void run_command(Shell& app, CommandCall& call) {
  using Sig = Signature<decltype(Body)>;
  static_assert(Sig::on_worker == (Thread == CommandThread::worker),
                "a worker's body takes the locked controller, an event-loop body the state");
  if constexpr (!Sig::uses_controller) {
    Body(app);
    answer_null(call.answer);
  } else {
    auto request = read_request<typename Sig::Request>(call.name, call.args);
    if (!request) return call.answer.reject_text(request.error());
    auto state = app.managed_state();
    if (!state) return call.answer.reject_text(NO_MANAGED_STATE_TEXT);
    if constexpr (Sig::on_worker) {
      hand_to_worker<Body, typename Sig::Result>(app, call.name, std::move(*state),
                                                 std::move(*request), std::move(call.answer));
    } else {
      auto outcome = call_body<Body>(std::as_const(*state), std::move(*request));
      std::lock_guard order(answer_order());
      answer_call(call.answer, outcome);
    }
  }
}

}  // namespace runner
}  // namespace qn
