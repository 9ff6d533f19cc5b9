// Drives an event base from the test's own thread.
#pragma once

#include <event2/event.h>

#include <chrono>
#include <functional>

#include "Wait.h"

namespace orvtest {

// Runs non-blocking passes of ABase, APause apart, until ADone() or
// ATimeoutMs; false on time-out.
inline bool PumpUntil(event_base* ABase, const std::function<bool()>& ADone, int ATimeoutMs,
                      std::chrono::microseconds APause = std::chrono::milliseconds(1)) {
  return WaitUntil(
      [&] {
        if (ADone()) return true;
        event_base_loop(ABase, EVLOOP_NONBLOCK);
        return ADone();
      },
      ATimeoutMs, APause);
}

}  // namespace orvtest
