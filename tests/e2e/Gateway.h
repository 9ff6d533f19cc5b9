// End-to-end harness: one gateway instance per test, run from a temporary
// folder of its own inside a network namespace of the test process, so the
// fixed ports 162 and 1242 never collide between parallel tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Netns.h"

namespace e2e {

// The gateway program in a folder of its own: <dir>/orvtrap (a link to the
// built program), <dir>/mibs (standard modules plus the fixtures); the log
// file <dir>/orvtrap.log and the library's <dir>/net-snmp land beside it.
class TGateway {
 public:
  TGateway();
  ~TGateway();  // kills what still runs, removes the folder

  // Starts the program under the service runner and waits for its READY report.
  bool StartService(int ATimeoutMs = 60000);
  // Starts the program on its own (no service manager), from Dir and named
  // AArgv0 (Program when empty); returns its exit code.
  int RunStandalone(const std::string& AArgv0 = "", int ATimeoutMs = 60000);
  // SIGTERM to the runner (the service manager's STOP); its exit code, or -1.
  int Stop(int ATimeoutMs = 60000);

  std::string Log() const;           // the log file's contents
  std::string RunnerOutput() const;  // what the runner and the program printed
  // Waits until the log file holds ANeedle.
  bool WaitLog(const std::string& ANeedle, int ATimeoutMs = 20000) const;

  // Sends one trap with the snmptrap command (arguments after the program
  // name; numeric OIDs); true when it exited with 0.
  bool SendTrap(const std::vector<std::string>& AArgs) const;

  std::string Dir;      // the instance's folder, with no trailing "/"
  std::string Program;  // Dir + "/orvtrap"

 private:
  pid_t FPid = -1;
  int Wait(int ATimeoutMs);
};

std::string ReadFile(const std::string& APath);

}  // namespace e2e

// Enters a namespace or skips the test (fails it under CI=true).
#define E2E_ENTER_NAMESPACE()                                                         \
  do {                                                                                \
    std::string why_ = orvtest::EnterNetworkNamespace();                                \
    if (!why_.empty()) {                                                              \
      const char* ci_ = getenv("CI");                                                 \
      if (ci_ && std::string(ci_) == "true") FAIL() << "no network namespace: " << why_; \
      GTEST_SKIP() << "end-to-end test needs a network namespace (root): " << why_;   \
    }                                                                                 \
  } while (0)
