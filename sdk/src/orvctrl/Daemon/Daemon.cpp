// Service host: the event thread, the dispatcher call and the service entry.
#include "orvctrl/Daemon/Daemon.h"

#include <event2/event.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "orvctrl/Debug.h"
#include "orvctrl/EventThread.h"
#include "platform/com.h"

namespace orvctrl {

namespace {

// An auto-reset event used as a timer: Wait returns when it is set or the
// time is up, and clears it.
class TTimerEvent {
 public:
  void Wait(std::chrono::milliseconds ATimeout) {
    std::unique_lock<std::mutex> lock(FLock);
    FCond.wait_for(lock, ATimeout, [this] { return FSignalled; });
    FSignalled = false;
  }
  void Set() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FSignalled = true;
    }
    FCond.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled = false;
};

std::atomic<SERVICE_STATUS_HANDLE> g_ServiceStatusHandle{nullptr};  // written once, before the first report
std::atomic<DWORD> g_CurrentState{0};                               // the state most recently reported
std::atomic<bool> Term{false};                                      // stop request of the service entry
TTimerEvent g_StopEvent;                                            // wakes the service entry when Term is set

const std::chrono::milliseconds ServicePoll(2000);
const std::chrono::milliseconds EventPause(1);  // between polling passes

// Ends the pass of the loop it runs in.
void WakeCallback(evutil_socket_t, short, void* AArg) { event_base_loopbreak(static_cast<event_base*>(AArg)); }

void ReportStatus(DWORD state) {
  g_CurrentState = state;
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  SetServiceStatus(g_ServiceStatusHandle, &status);
}

}  // namespace

TDaemon::TDaemon(event_base* ABase)
    : Terminated(false), FBase(ABase), FWake(event_new(ABase, -1, 0, WakeCallback, ABase)) {}

TDaemon::~TDaemon() {
  if (FWake) event_free(FWake);
}

void TDaemon::Exec() {
  std::thread thread(_Thread, this);
  char name[] = "";
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcherA(table);
  Terminate();
  thread.join();
}

void TDaemon::_Thread(void* AArg) { static_cast<TDaemon*>(AArg)->Thread(); }

void TDaemon::Thread() {
  const TEventThread registered;  // until the thread ends, before its join
  CoInitialize(nullptr);
  DebugGather(true);
  DebugEvents(FBase);
  // A pass waits until an event is ready, runs what is, and returns; it
  // waits even while no event is pending, for FWake. Without FWake nothing
  // could wake a waiting pass, so the passes poll.
  const int flags = FWake ? EVLOOP_ONCE | EVLOOP_NO_EXIT_ON_EMPTY : EVLOOP_NONBLOCK;
  while (!Terminated) {
    const int result = event_base_loop(FBase, flags);
    DebugFlush();
    if (!FWake || result < 0) std::this_thread::sleep_for(EventPause);
  }
  DebugEvents(nullptr);
  DebugGather(false);
}

void TDaemon::Terminate() {
  Terminated = true;
  event_base_loopbreak(FBase);  // a pass under way ends after its current callback
  // The loop clears a break request when a pass starts, so a request made
  // between two passes would be lost and the next pass would wait: the
  // active wake-up event ends that pass instead.
  if (FWake) event_active(FWake, EV_TIMEOUT, 1);
}

void WINAPI ServiceMain(DWORD argc, LPTSTR* argv) {
  g_ServiceStatusHandle = RegisterServiceCtrlHandlerExA("", HandlerEx, nullptr);
  ReportStatus(SERVICE_START_PENDING);
  ReportStatus(SERVICE_RUNNING);
  while (!Term) g_StopEvent.Wait(ServicePoll);
  ReportStatus(SERVICE_STOP_PENDING);
  ReportStatus(SERVICE_STOPPED);
}

void SetStatusDetail(const std::string& ADetail) { SetServiceStatusDetail(ADetail.c_str()); }

DWORD WINAPI HandlerEx(DWORD control, DWORD eventType, void* eventData, void* context) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      ReportStatus(SERVICE_STOP_PENDING);
      Term = true;
      g_StopEvent.Set();
      break;
    default:
      ReportStatus(g_CurrentState);
      break;
  }
  return NO_ERROR;
}

}  // namespace orvctrl
