// The gateway's entry point: start-up, the service run and shut-down.
#include <event2/event.h>
#include <event2/thread.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "HandStart.h"
#include "MessageCallback.h"
#include "Snmp.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Daemon/Daemon.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Session2/Session2.h"
#include "orvctrl/Utils.h"
#include "platform/winsock.h"

// SIGINT only ends the current pass of the loop; the next pass follows.
void SigIntCallback(int fd, short event, void* arg) {
  event_base_loopbreak(static_cast<event_base*>(arg));
}

namespace {

const int kControlPort = 1242;

// The program's own absolute path: the executable itself, so that a start
// through PATH or a symbolic link still finds the folder beside it; else
// AArgv0, taken from the current folder when it is relative.
std::string ProgramPath(const char* AArgv0) {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) return std::string(exe, static_cast<size_t>(n));
  std::string path = AArgv0 ? AArgv0 : "";
  char cwd[PATH_MAX];
  if (path.empty() || path[0] != '/')
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  return path;
}

// One warning when the MIB folder cannot be read: the catalogue then holds
// only what clients load later.
void CheckMibFolder() {
  std::string dir = orvctrl::WorkingDir + "mibs";
  DIR* d = opendir(dir.c_str());
  if (d) {
    closedir(d);
    return;
  }
  orvctrl::Debug(4, "WARNING: MIB folder '%s' could not be read (%s)", dir.c_str(), strerror(errno));
}

}  // namespace

int main(int argc, char* argv[]) {
  // The SNMP library makes its persistent folder as if every path began at
  // "/", so the program's folder is taken in its absolute form.
  const std::string self = ProgramPath(argv[0]);
  if (!MayStartHere(self)) return 1;  // root in the service user's folder
  // A reader that has gone (standard output piped into head, a client's
  // socket) must not end the service: every write handles its own error.
  signal(SIGPIPE, SIG_IGN);
  // Whatever is printed joins the log's standard output, which never blocks.
  orvctrl::DebugTakeStdout();
  orvctrl::WorkingDir = orvctrl::GetFilepath(self);
  orvctrl::DebugEnable = 0;
  orvctrl::DebugFilename = orvctrl::ReplaceFileExt(self, ".log");
  // A hang-up is no stop request: the service runs on (the log needs no
  // signal to rotate).
  signal(SIGHUP, SIG_IGN);

  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  evthread_use_pthreads();  // the service host breaks the loop from the main thread
  event_base* Base = event_base_new();
  if (!Base) {
    fprintf(stderr, "orvtrap: could not create the event base\n");
    return 1;
  }

  orvctrl::Debug(1, "Start [%d.%d.%d]", 1, 0, 0);

  event* sigint = event_new(Base, SIGINT, EV_SIGNAL | EV_PERSIST, SigIntCallback, Base);
  if (!sigint || event_add(sigint, nullptr) != 0) {
    fprintf(stderr, "orvtrap: could not register the SIGINT event\n");
    return 1;
  }

  int exitCode = 0;
  try {
    CheckMibFolder();
    TSnmp Snmp(Base);
    Snmp.QuickShutdown = true;  // the process ends right after the engine
    orvtcp2::TSession::DefaultRawTimeout = -1;
    orvtcp2::TSession::Init(Base);
    orvctrl::TServer* server = new orvctrl::TServer(Base, MessageCallback, &Snmp);
    orvctrl::Server = server;
    // Without its control port the service cannot serve: it ends before it
    // reports itself running, so the service manager sees it fail.
    if (server->Listen(kControlPort) != 0) {
      orvctrl::Debug(2, "ERROR: OrvCTRL TCP server could not listen on TCP port %d (%s)", kControlPort,
                     server->ErrorStr);
      exitCode = 1;
    } else {
      Snmp.Start(-1);
      orvctrl::TDaemon Daemon(Base);
      Daemon.Exec();
    }
  } catch (const std::runtime_error& e) {
    orvctrl::Debug(2, "ERROR: %s", e.what());
    exitCode = 1;
  }

  orvctrl::Debug(1, "Bye!");
  orvtcp2::TSession::DrainSendQueues(1000);  // what the clients are still owed, for at most 1 s
  orvctrl::DebugDrain(1000);                  // and standard output the same
  return exitCode;
}
