// A small service for the daemon tests, run as a child process.
//
//   daemon-subject exec [--exit-code N] [--stop-at-start]
//       Runs TDaemon::Exec on a fresh event base, prints "exec returned" and
//       exits with N (0). --stop-at-start sends itself SIGTERM first, as a
//       stop that arrives while the program is still starting.
//   daemon-subject handler [--stop-first]
//       Runs ServiceMain on a thread of its own, as the dispatcher would, and
//       calls HandlerEx with each control number read from standard input,
//       printing "handler returned R" for each. --stop-first calls HandlerEx
//       with SERVICE_CONTROL_STOP before ServiceMain starts.
#include <event2/event.h>
#include <event2/thread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "orvctrl/Daemon/Daemon.h"

namespace {

bool HasFlag(int argc, char** argv, const char* AFlag) {
  for (int i = 2; i < argc; ++i)
    if (strcmp(argv[i], AFlag) == 0) return true;
  return false;
}

int RunExec(int argc, char** argv) {
  int code = 0;
  for (int i = 2; i + 1 < argc; ++i)
    if (strcmp(argv[i], "--exit-code") == 0) code = atoi(argv[i + 1]);
  if (HasFlag(argc, argv, "--stop-at-start")) kill(getpid(), SIGTERM);
  evthread_use_pthreads();
  event_base* base = event_base_new();
  if (!base) return 99;
  {
    orvctrl::TDaemon daemon(base);
    daemon.Exec();
  }
  event_base_free(base);
  printf("exec returned\n");
  fflush(stdout);
  return code;
}

int RunHandler(int argc, char** argv) {
  if (HasFlag(argc, argv, "--stop-first")) orvctrl::HandlerEx(SERVICE_CONTROL_STOP, 0, nullptr, nullptr);
  char name[] = "";
  LPTSTR args[] = {name, nullptr};
  std::thread service(orvctrl::ServiceMain, 1, args);
  unsigned long control;
  while (std::cin >> control) {
    DWORD result = orvctrl::HandlerEx(static_cast<DWORD>(control), 0, nullptr, nullptr);
    printf("handler returned %u\n", result);
    fflush(stdout);
  }
  service.join();
  printf("service returned\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exec") return RunExec(argc, argv);
  if (mode == "handler") return RunHandler(argc, argv);
  fprintf(stderr, "usage: daemon-subject exec|handler [options]\n");
  return 2;
}
