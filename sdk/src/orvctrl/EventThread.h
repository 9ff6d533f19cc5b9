// The event thread: the one thread that runs the event loop, and the check
// that the entry points only it may call (the log, the sessions' sends and
// closes, the control server's sends, the subscription list) run on it.
//
// The thread that runs the loop registers itself with a TEventThread for as
// long as it does so: the service host's event thread, or a test that drives
// a loop. While no thread is registered (start-up, and shut-down once the
// event thread has been joined, when the main thread logs) every thread
// passes. The check is an assertion: a debug build aborts with the name of
// the entry point called from another thread; NDEBUG compiles it away.
#pragma once

#include <thread>

namespace orvctrl {

// Registers the calling thread as the event thread while it lives; its end
// brings back the registration it found (none, as a rule).
class TEventThread {
 public:
  TEventThread();
  ~TEventThread();
  TEventThread(const TEventThread&) = delete;
  TEventThread& operator=(const TEventThread&) = delete;

 private:
  std::thread::id FFound;
};

// True while no thread is registered, or on the registered one.
bool OnEventThread();

// Reports AFunction as called off the event thread and aborts.
[[noreturn]] void OffEventThread(const char* AFunction);

}  // namespace orvctrl

// At the top of an entry point only the event thread may call.
#ifdef NDEBUG
#define ORV_EVENT_THREAD_ONLY() ((void)0)
#else
#define ORV_EVENT_THREAD_ONLY() \
  (orvctrl::OnEventThread() ? (void)0 : orvctrl::OffEventThread(__PRETTY_FUNCTION__))
#endif
