// The one wait of the tests: polls a condition until it holds or a deadline
// passes. A bound only keeps a hang from stalling the suite; pick it in
// seconds, never as a statement about speed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvtest {

using TWaitClock = std::chrono::steady_clock;

// Milliseconds left before AEnd, never below 0.
inline int MsLeft(TWaitClock::time_point AEnd) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(AEnd - TWaitClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Calls ADone until it returns true (true) or ATimeoutMs has passed (false),
// APause apart. ADone is always asked once more after the deadline, so a
// condition met during the last pause still counts.
inline bool WaitUntil(const std::function<bool()>& ADone, int ATimeoutMs,
                      std::chrono::microseconds APause = std::chrono::milliseconds(5)) {
  auto end = TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    if (ADone()) return true;
    if (TWaitClock::now() >= end) return ADone();
    std::this_thread::sleep_for(APause);
  }
}

}  // namespace orvtest
