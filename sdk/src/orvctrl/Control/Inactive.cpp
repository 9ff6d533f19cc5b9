// The control session's inactivity timer: warning at T - W, final notice at
// T, close at T + 3 seconds after the last good frame.
#include <event2/event.h>

#include "orvctrl/Control/Session.h"
#include "orvctrl/Debug.h"

namespace orvctrl {

namespace {
// Seconds between the final notice (stage 3) and the close.
const int kFinalGrace = 3;

// For example, T = 600 gives 120 (warning at 480); T = 90 gives 30: warning at 60, final notice at
// 90, close at 93.
int WarningLead(int ATimeoutSec) { return ATimeoutSec > 299 ? 120 : ATimeoutSec / 3; }

// The timer restarts from now, so a re-arm discards the time already counted.
void Arm(event* ATimer, int ASeconds) {
  if (event_pending(ATimer, EV_TIMEOUT, nullptr)) event_del(ATimer);
  timeval tv = {ASeconds, 0};
  event_add(ATimer, &tv);
}
}  // namespace

void TSession::SetInactiveTimeout(int ATimeoutSec, TInactiveWarningCallback AWarningCallback) {
  int warning = WarningLead(ATimeoutSec);
  // A zero or negative time-out frees the timer and sets state 0.
  if (ATimeoutSec > 0) {
    if (!FInactiveTimer) {
      FInactiveTimer = event_new(FBase, -1, 0, InactiveCallback, this);
      // When the timer cannot be made, the stored time-out, callback and warning are left as they
      // were.
      if (!FInactiveTimer) {
        FInactiveState = 0;
        return;
      }
    }
    Arm(FInactiveTimer, ATimeoutSec - warning);
    FInactiveState = 1;
  } else {
    FreeInactiveTimer();
  }
  FInactiveTimeout = ATimeoutSec;
  FInactiveWarningCallback = AWarningCallback;
  FInactiveWarning = warning;
}

void TSession::SetInactiveTimeout(int ATimeoutSec) {
  SetInactiveTimeout(ATimeoutSec, FInactiveWarningCallback);
}

// The parser calls this after each good frame, starting again from state 1.
void TSession::ResetInactiveTimer() {
  if (!FInactiveTimer) {
    FInactiveState = 0;
    return;
  }
  Arm(FInactiveTimer, FInactiveTimeout - FInactiveWarning);
  FInactiveState = 1;
}

void TSession::FreeInactiveTimer() {
  if (FInactiveTimer) {
    event_free(FInactiveTimer);  // removes it from the loop when pending
    FInactiveTimer = nullptr;
  }
  FInactiveState = 0;
}

void TSession::InactiveCallback(int fd, short kind, void* userp) {
  static_cast<TSession*>(userp)->InactiveWrapper(fd, kind);
}

void TSession::InactiveWrapper(int fd, short kind) {
  // Each firing moves one stage on: 1 warns and waits W, 2 gives the final notice and waits 3
  // seconds, 3 closes; state 0 does nothing.
  switch (FInactiveState) {
    case 1:
      Arm(FInactiveTimer, FInactiveWarning);
      FInactiveState = 2;
      if (FInactiveWarningCallback) FInactiveWarningCallback(this, 2, FInactiveWarning);
      Debug(4, "WARNING: Client %s is not active, in %d seconds will be closed by server",
            Url.c_str(), FInactiveWarning);
      break;
    case 2:
      Arm(FInactiveTimer, kFinalGrace);
      FInactiveState = 3;
      if (FInactiveWarningCallback) FInactiveWarningCallback(this, 3, kFinalGrace);
      Debug(1, "Client %s is not active, in %d seconds will be terminated", Url.c_str(),
            kFinalGrace);
      break;
    case 3:
      Close();
      break;
    default:
      break;
  }
}

}  // namespace orvctrl
