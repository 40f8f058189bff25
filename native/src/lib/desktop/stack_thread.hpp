#pragma once

// Runs one function on a fresh thread with a given stack size and waits for it.

#include <cstddef>
#include <functional>
#include <string>

namespace qn {

enum class StackThreadOutcome { finished, failed_to_start, ended_abnormally };

// Starts `body` on a thread named `name` (where the system keeps names) with a
// stack of `stack_bytes`, blocks until it ends and tells how it ended. An
// exception leaving `body` counts as an abnormal end; it does not propagate.
StackThreadOutcome run_on_stack_thread(std::size_t stack_bytes, const std::string& name,
                                       const std::function<void()>& body);

}  // namespace qn
