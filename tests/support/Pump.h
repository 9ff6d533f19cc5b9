// Drives an event base from the test's own thread.
#pragma once

#include <event2/event.h>

#include <chrono>
#include <functional>
#include <thread>

namespace orvtest {

// Runs non-blocking passes of ABase, APause apart, until ADone() or
// ATimeoutMs; false on time-out.
inline bool PumpUntil(event_base* ABase, const std::function<bool()>& ADone, int ATimeoutMs,
                      std::chrono::microseconds APause = std::chrono::milliseconds(1)) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!ADone()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    event_base_loop(ABase, EVLOOP_NONBLOCK);
    std::this_thread::sleep_for(APause);
  }
  return true;
}

}  // namespace orvtest
