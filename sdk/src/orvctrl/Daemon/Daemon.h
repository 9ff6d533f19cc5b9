// Service host: runs the event loop on a thread of its own and hands the
// main thread to the service dispatcher until the service manager stops the
// service (platform/winsvc.h: systemd's notify protocol, SIGTERM = stop).
//
//   evthread_use_pthreads();          // first: Terminate breaks the loop from
//   event_base* base = event_base_new();  // the main thread, so the base must
//   ...                                   // be made with thread support on
//   orvctrl::TDaemon daemon(base);
//   daemon.Exec();                    // returns once the service has stopped
//
// Started without NOTIFY_SOCKET the dispatcher fails at once and Exec stops
// and joins the event thread straight away, so the program performs its
// start-up and at once its shut-down.
//
// Threads: the main thread runs Exec and, inside the dispatcher, HandlerEx;
// the event thread runs Thread and with it every event callback; the
// dispatcher's service thread runs ServiceMain. They share only atomic flags,
// the reported state and the wake-up that Terminate sends the loop. Nothing
// here logs; the event thread gathers the log's output over each pass of the
// loop and flushes it after the pass, and what standard output's reader
// has not taken yet leaves on the loop's write events, or from the
// console's writer thread where standard output is another user's pipe or
// terminal (DebugConsole.h). docs/THREADS.md lists every thread of the
// process, the locks and the stop order.
#pragma once

#include <atomic>
#include <string>

#include "platform/winsvc.h"

struct event;
struct event_base;

namespace orvctrl {

class TDaemon {
 public:
  explicit TDaemon(event_base* ABase);  // ABase is driven, not owned
  ~TDaemon();
  TDaemon(const TDaemon&) = delete;
  TDaemon& operator=(const TDaemon&) = delete;

  // Starts the event thread, runs the service dispatcher, then stops and
  // joins the event thread. Run once per object.
  void Exec();

  // Entry of the event thread: calls Thread on the TDaemon AArg points to.
  static void _Thread(void* AArg);

  // Stop flag of the event thread: set by Terminate, read after every pass.
  std::atomic<bool> Terminated;

 private:
  friend struct TDaemonProbe;  // tests reach the internals through it

  // Body of the event thread: passes of the loop, each waiting until an
  // event is ready and running what is, until Terminated is set (tested
  // before the first pass too); the log is flushed after each pass.
  void Thread();

  // Sets Terminated, breaks the loop pass in progress and wakes the thread
  // if it waits for events, or will wait before it tests Terminated again.
  void Terminate();

  event_base* FBase;
  event* FWake;  // activated by Terminate; null if it could not be made
};

// The service's main function, run by the dispatcher on its service thread:
// reports START_PENDING and RUNNING, waits for the stop request (checking at
// least every 2000 ms), then reports STOP_PENDING and STOPPED.
void WINAPI ServiceMain(DWORD argc, LPTSTR* argv);

// A short text on how the service runs (e.g. "2 of 2 trap receivers") that
// the service manager shows after the state while it runs ("Running, ...");
// kept for the RUNNING report and sent at once when that is already out.
// Thread-safe; callable before Exec too.
void SetStatusDetail(const std::string& ADetail);

// The control handler, run by the dispatcher on the main thread: STOP and
// SHUTDOWN report STOP_PENDING and request the stop; any other control
// re-reports the current state. Always returns NO_ERROR.
DWORD WINAPI HandlerEx(DWORD control, DWORD eventType, void* eventData, void* context);

}  // namespace orvctrl
