// Service-manager layer on systemd's notify protocol (see winsvc.h).
#include "winsvc.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace {

bool NotifySocketSet() {
  const char* path = getenv("NOTIFY_SOCKET");
  return path && *path;
}

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  return set;
}

// Under the service manager SIGTERM belongs to the dispatcher: block it
// before main runs, so every thread made later inherits the mask and a stop
// sent during start-up waits, pending, for the dispatcher.
const bool g_StopSignalBlocked = [] {
  if (!NotifySocketSet()) return false;
  sigset_t set = StopSignals();
  return sigprocmask(SIG_BLOCK, &set, nullptr) == 0;
}();

// The one service of the process and its dispatcher.
struct TDispatcher {
  std::mutex Lock;
  bool Running = false;                   // a dispatcher call is under way
  int WakeFd = -1;                        // wakes the dispatcher loop
  LPHANDLER_FUNCTION_EX Handler = nullptr;
  LPVOID Context = nullptr;
  DWORD State = 0;     // the state most recently reported
  DWORD Accepted = 0;  // the controls that report accepts
  std::string Detail;  // follows the state in RUNNING's "STATUS=" text
};

TDispatcher& Dispatcher() {
  static TDispatcher d;
  return d;
}

// The status handle is a token: the process has one service.
SERVICE_STATUS_HANDLE StatusToken() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&Dispatcher()); }

thread_local DWORD g_LastError = 0;

template <typename T>
T Fail(DWORD code, T result) {
  g_LastError = code;
  return result;
}

void Wake(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Reads everything the dispatcher's descriptors hold; returns the number of
// stop requests (SIGTERM) among it.
int DrainStopRequests(int sigFd, int wakeFd) {
  int stops = 0;
  signalfd_siginfo info;
  while (read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    if (info.ssi_signo == SIGTERM) ++stops;
  uint64_t count;
  while (read(wakeFd, &count, sizeof count) > 0) {
  }
  return stops;
}

// Hands a stop request to the handler, as a service manager would: it waits
// while no handler is registered or the last report does not accept a stop
// (false: keep it pending), and drops it once the service is stopping.
bool DeliverStop() {
  TDispatcher& d = Dispatcher();
  LPHANDLER_FUNCTION_EX handler;
  LPVOID context;
  {
    std::lock_guard<std::mutex> guard(d.Lock);
    if (d.State == SERVICE_STOP_PENDING || d.State == SERVICE_STOPPED) return true;
    if (!d.Handler || !(d.Accepted & SERVICE_ACCEPT_STOP)) return false;
    handler = d.Handler;
    context = d.Context;
  }
  handler(SERVICE_CONTROL_STOP, 0, nullptr, context);
  return true;
}

// Serves stop requests on the calling thread until `done` is set; the
// service thread sets it and writes wakeFd when its entry has returned.
void ServeControls(int sigFd, int wakeFd, const std::atomic<bool>& done) {
  int pending = 0;
  pollfd fds[2] = {{sigFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  while (!done.load()) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
    pending += DrainStopRequests(sigFd, wakeFd);
    while (pending > 0 && !done.load() && DeliverStop()) --pending;
  }
}

}  // namespace

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable) {
  if (!NotifySocketSet()) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
  if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceProc)
    return Fail(ERROR_INVALID_PARAMETER, FALSE);

  TDispatcher& d = Dispatcher();
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sigFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    std::lock_guard<std::mutex> guard(d.Lock);
    if (d.Running || sigFd < 0 || wakeFd < 0) {
      bool busy = d.Running;
      if (sigFd >= 0) close(sigFd);
      if (wakeFd >= 0) close(wakeFd);
      return Fail(busy ? ERROR_SERVICE_ALREADY_RUNNING : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
    }
    d.Running = true;
    d.WakeFd = wakeFd;
    d.Handler = nullptr;
    d.Context = nullptr;
    d.State = 0;
    d.Accepted = 0;
  }

  std::string name = lpServiceStartTable[0].lpServiceName ? lpServiceStartTable[0].lpServiceName : "";
  LPSERVICE_MAIN_FUNCTIONA entry = lpServiceStartTable[0].lpServiceProc;
  std::atomic<bool> done{false};
  std::thread service([&] {
    LPSTR argv[] = {&name[0], nullptr};
    entry(1, argv);
    done.store(true);
    Wake(wakeFd);
  });
  ServeControls(sigFd, wakeFd, done);
  service.join();

  {
    std::lock_guard<std::mutex> guard(d.Lock);
    d.Running = false;
    d.WakeFd = -1;
    d.Handler = nullptr;
    d.Context = nullptr;
  }
  close(sigFd);
  close(wakeFd);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR /*lpServiceName*/, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  if (!NotifySocketSet()) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, SERVICE_STATUS_HANDLE(nullptr));
  if (!lpHandlerProc) return Fail(ERROR_INVALID_PARAMETER, SERVICE_STATUS_HANDLE(nullptr));
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.Lock);
  d.Handler = lpHandlerProc;
  d.Context = lpContext;
  return StatusToken();
}

namespace {

// The "STATUS=" assignment of a report of `state`; the caller holds d.Lock.
std::string StatusLine(const TDispatcher& d, DWORD state) {
  std::string line = std::string("STATUS=") + ServiceStateText(state);
  if (state == SERVICE_RUNNING && !d.Detail.empty()) line += ", " + d.Detail;
  return line;
}

}  // namespace

const char* ServiceStateText(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED: return "Stopped";
    case SERVICE_START_PENDING: return "Start pending";
    case SERVICE_STOP_PENDING: return "Stop pending";
    case SERVICE_RUNNING: return "Running";
    case SERVICE_CONTINUE_PENDING: return "Continue pending";
    case SERVICE_PAUSE_PENDING: return "Pause pending";
    case SERVICE_PAUSED: return "Paused";
    default: return "Unknown";
  }
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  if (!hServiceStatus || hServiceStatus != StatusToken()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::string message;
  if (lpServiceStatus->dwCurrentState == SERVICE_RUNNING) message = "READY=1\n";
  if (lpServiceStatus->dwCurrentState == SERVICE_STOP_PENDING) message = "STOPPING=1\n";
  // The state changes together with the report going out, so a stop that
  // waits for an accepting report never overtakes it.
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.Lock);
  message += StatusLine(d, lpServiceStatus->dwCurrentState);
  bool sent = sd_notify(0, message.c_str()) > 0;
  d.State = lpServiceStatus->dwCurrentState;
  d.Accepted = lpServiceStatus->dwControlsAccepted;
  Wake(d.WakeFd);
  return sent ? TRUE : Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
}

void SetServiceStatusDetail(const char* detail) {
  TDispatcher& d = Dispatcher();
  std::lock_guard<std::mutex> guard(d.Lock);
  d.Detail = detail ? detail : "";
  if (d.Running && d.State == SERVICE_RUNNING && NotifySocketSet())
    sd_notify(0, StatusLine(d, SERVICE_RUNNING).c_str());
}

DWORD GetServiceLastError() { return g_LastError; }
