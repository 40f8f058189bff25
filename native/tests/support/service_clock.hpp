#pragma once

// The backend's waits for a service, by a clock that moves only when they pause between their
// queries (15 s a pause): the limits are reached after a fixed number of queries, however slow
// the machine is.

#include <chrono>
#include <functional>

#include "wireguard/windows_backend.hpp"

namespace qn::test {

struct ServiceClock {
  std::chrono::steady_clock::time_point now{};
  int pauses = 0;
  std::function<void()> on_pause = [] {};
  ServiceStartWait wait() {
    ServiceStartWait w;
    w.interval = std::chrono::seconds(15);
    w.now = [this] { return now; };
    w.pause = [this](std::chrono::milliseconds time) {
      now += time;
      ++pauses;
      on_pause();
    };
    return w;
  }
};

}  // namespace qn::test
