// The gateway's entry point: start-up, the service run and shut-down.
#include <event2/event.h>
#include <event2/thread.h>

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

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

int main(int argc, char* argv[]) {
  std::string self = argv[0] ? argv[0] : "";
  orvctrl::WorkingDir = orvctrl::GetFilepath(self);
  // The SNMP library creates its persistent folder as if every path began at
  // "/"; an absolute form of the program's folder keeps that folder beside the
  // program. The current folder never changes, so both name the same place.
  if (orvctrl::WorkingDir.empty() || orvctrl::WorkingDir[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd))) orvctrl::WorkingDir = std::string(cwd) + "/" + orvctrl::WorkingDir;
  }
  orvctrl::DebugEnable = 0;
  orvctrl::DebugFilename = orvctrl::ReplaceFileExt(self, ".log");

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

  try {
    TSnmp Snmp(Base);
    orvtcp2::TSession::DefaultRawTimeout = -1;
    orvtcp2::TSession::Init(Base);
    orvctrl::TServer* server = new orvctrl::TServer(Base, MessageCallback, &Snmp);
    orvctrl::Server = server;
    server->Listen(1242);
    Snmp.Start(-1);
    orvctrl::TDaemon Daemon(Base);
    Daemon.Exec();
  } catch (const std::runtime_error& e) {
    orvctrl::Debug(2, "ERROR: %s", e.what());
  }

  orvctrl::Debug(1, "Bye!");
  orvtcp2::TSession::DrainSendQueues(1000);  // what the clients are still owed, for at most 1 s
  return 0;
}
