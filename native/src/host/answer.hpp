#pragma once

// Turning a command body's outcome into the answer of its call.

#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "host/shell.hpp"
#include "records/app_error.hpp"
#include "records/catalogue.hpp"

namespace qn {

// Resolves with the result's JSON or rejects with the AppError object.
template <class T>
void answer_call(Responder& answer, const std::expected<T, AppError>& outcome) {
  if (outcome) {
    answer.resolve_json(json::to_compact(*outcome));
  } else {
    answer.reject(outcome.error().to_json_value());
  }
}

// Keeps the answers of controller commands in the order in which they held the
// controller lock. A job takes it before releasing the lock and keeps it until
// its event and answer are written; a synchronous command takes it to answer.
// Its holders wait for nothing but the output, so it cannot deadlock with the lock.
inline std::mutex& answer_order() {
  static std::mutex gate;
  return gate;
}

// A job's place among the answers (see answer_order): taken before the job
// releases the controller lock, given up once its event and answer are written.
using AnswerTurn = std::unique_lock<std::mutex>;

// Commands without a result answer JSON null.
inline void answer_null(Responder& answer) {
  answer.resolve_json("null");
}

}  // namespace qn
