// End-to-end harness: one gateway instance per test, run from a temporary
// folder of its own inside a network namespace of the test process, so the
// fixed ports 162 and 1242 never collide between parallel tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "Files.h"
#include "Net.h"
#include "SnmpAgent.h"

namespace e2e {

// The gateway program in a folder of its own, whose name holds a dot:
// <dir>/orvtrap (a hard link to, or a copy of, the built program: the program
// finds its folder through its own executable), <dir>/mibs (standard modules
// plus the fixtures); the log file <dir>/orvtrap.log and the library's
// <dir>/net-snmp land beside it.
class TGateway {
 public:
  TGateway();
  ~TGateway();  // kills what still runs, removes the folder

  // Starts Program under Runner and waits for its READY report; false when
  // the runner ends first (its exit code then in ExitCode). Standard output
  // goes to AStdout when given (a FIFO, say), else with standard error to
  // the runner's output.
  bool StartService(int ATimeoutMs = 60000, const std::string& AStdout = "");
  // Runs AArgv (Program alone when empty) with no service manager, from AFrom
  // (Dir when empty) with AEnv set; returns its exit code.
  int RunStandalone(const std::vector<std::string>& AArgv = {}, const std::string& AFrom = "",
                    const std::vector<std::pair<std::string, const char*>>& AEnv = {},
                    int ATimeoutMs = 60000);
  // SIGTERM to the runner (the service manager's STOP); its exit code, or -1.
  int Stop(int ATimeoutMs = 60000);
  // The pid of the program under the runner, as the runner reported it; -1 if none.
  pid_t ProgramPid() const;

  std::string Log() const;           // the log file beside Program
  std::string RunnerOutput() const;  // what the runner and the program printed
  // Waits until the log file holds ANeedle.
  bool WaitLog(const std::string& ANeedle, int ATimeoutMs = 20000) const;
  // Waits until the runner's output holds ANeedle.
  bool WaitRunner(const std::string& ANeedle, int ATimeoutMs = 20000) const;

  // Sends one trap with the snmptrap command (arguments after the program
  // name; numeric OIDs); true when it exited with 0.
  bool SendTrap(const std::vector<std::string>& AArgs) const;
  // The datagram snmptrap sends for AArgs, caught on a UDP port of the test
  // (each AArgs word "{to}" becomes its address) so it can be sent again;
  // "" when none came.
  std::string CaptureTrap(std::vector<std::string> AArgs) const;
  // Sends ADatagram to the gateway's trap port on 127.0.0.1.
  static bool SendDatagram(const std::string& ADatagram);

  // ORV_E2E_KEEP set in the environment keeps the folder.
  orvtest::TTempDir Folder{"orvtrap-e2e-1.0", "ORV_E2E_KEEP"};
  std::string Dir = Folder.Path();        // the instance's folder, with no trailing "/"
  std::string Program = Dir + "/orvtrap";
  std::string Runner;                     // the built service runner
  int ExitCode = -1;                      // of the last runner or program that ended

 private:
  pid_t FPid = -1;
  // snmptrap's folder Dir/snmptrap; what it printed in Dir/snmptrap.out.
  orvtest::TSnmpAgent FAgent{Dir + "/snmptrap", Dir + "/snmptrap.out"};
  int Wait(int ATimeoutMs);
};

using orvtest::ReadFile;

}  // namespace e2e

// Enters a namespace or skips the test (fails it under CI=true).
#define E2E_ENTER_NAMESPACE() \
  ORV_SKIP_OR_FAIL(orvtest::EnterNetworkNamespace(), "end-to-end test needs a network namespace (root)")
