/*
 * Implements the one-shot answer and the shell's state registration and call routing. Each answer
 * moves the sink out before using it, and a pending answer that is destroyed or overwritten
 * rejects its call with DROPPED_CALL_TEXT.
 */
#include "host/shell.hpp"

#include <utility>

#include "records/messages.hpp"

namespace qn {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    drop_unanswered();
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  drop_unanswered();
}

void Responder::drop_unanswered() {
  if (sink_) reject_text(DROPPED_CALL_TEXT);
}

void Responder::resolve_json(std::string compact_json) {
  // Moving the sink into a local leaves sink_ null first, so pending() turns false and later
  // answers and the destructor do nothing.
  if (auto sink = std::move(sink_)) sink->resolve(std::move(compact_json));
}

void Responder::resolve(const json::Value& value) {
  resolve_json(json::write_compact(value));
}

void Responder::reject(json::Value error) {
  if (auto sink = std::move(sink_)) sink->reject(std::move(error));
}

ShellResult Shell::manage(ManagedVpnController state) {
  if (state_) return std::unexpected(std::string(STATE_ALREADY_REGISTERED_TEXT));
  state_.emplace(std::move(state));
  return {};
}

void Shell::deliver(CommandCall call) {
  if (handler_ && handler_(*this, call)) return;
  call.answer.reject_text(command_not_found_text(call.name));
}

}  // namespace qn
