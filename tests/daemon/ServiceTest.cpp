// Status reports of the service host, seen on a notify socket of the test's
// own, with the service in a child process (daemon-subject).
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support.h"
#include "platform/winsvc.h"

namespace {

using daemontest::Clock;
using daemontest::milliseconds;
using daemontest::StatusOf;
using daemontest::TChild;
using daemontest::TNotifySocket;
using Reports = std::vector<std::string>;

const milliseconds Patience(10000);  // for a report that must come

const Reports StopSequence = {"Start pending", "Running", "Stop pending", "Stop pending", "Stopped"};

// Receives reports until one with the status AUntil (or a time-out).
Reports ReceiveUntil(TNotifySocket& ASocket, const std::string& AUntil, std::vector<std::string>* ARaw = nullptr) {
  Reports seen;
  for (;;) {
    std::string report = ASocket.Receive(Patience);
    if (report.empty()) return seen;
    if (ARaw) ARaw->push_back(report);
    seen.push_back(StatusOf(report));
    if (seen.back() == AUntil) return seen;
  }
}

// READY=1 comes with Running, STOPPING=1 with Stop pending, nothing else.
void ExpectNotifyFields(const std::vector<std::string>& ARaw) {
  for (const std::string& r : ARaw) {
    std::string status = StatusOf(r);
    EXPECT_EQ(r.find("READY=1") != std::string::npos, status == "Running") << r;
    EXPECT_EQ(r.find("STOPPING=1") != std::string::npos, status == "Stop pending") << r;
  }
}

void ExpectCleanExit(TChild& AChild) {
  int status = AChild.Wait(Patience);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct SigTermCase {
  const char* Name;
  std::vector<std::string> Args;
};
void PrintTo(const SigTermCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class SigTerm : public ::testing::TestWithParam<SigTermCase> {};

// SIGTERM is the service stop: the full sequence up to STOPPED, then Exec
// returns and the program ends.
TEST_P(SigTerm, GivesTheStopSequenceAndExecReturns) {
  TNotifySocket notify;
  std::vector<std::string> argv = {DAEMON_SUBJECT, "exec"};
  argv.insert(argv.end(), GetParam().Args.begin(), GetParam().Args.end());
  TChild child(argv, notify.Path());
  std::vector<std::string> raw;
  Reports seen = ReceiveUntil(notify, "Running", &raw);
  ASSERT_EQ(seen, Reports({"Start pending", "Running"}));

  child.Signal(SIGTERM);
  Reports rest = ReceiveUntil(notify, "Stop pending", &raw);
  child.Signal(SIGTERM);  // a second stop while stopping is dropped
  Reports last = ReceiveUntil(notify, "Stopped", &raw);
  rest.insert(rest.end(), last.begin(), last.end());
  seen.insert(seen.end(), rest.begin(), rest.end());

  EXPECT_EQ(seen, StopSequence);
  ExpectNotifyFields(raw);
  ExpectCleanExit(child);
  EXPECT_NE(child.Output().find("exec returned"), std::string::npos);
  EXPECT_EQ(notify.Receive(milliseconds(50)), "");  // nothing after STOPPED
}

INSTANTIATE_TEST_SUITE_P(Daemon, SigTerm,
                         ::testing::Values(SigTermCase{"WhileRunning", {}},
                                           // a stop sent during start-up waits
                                           // until RUNNING accepts it
                                           SigTermCase{"DuringStartUp", {"--stop-at-start"}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Through HandlerEx directly: other controls re-report the state and return
// 0; STOP and SHUTDOWN both end the service the same way.
class Control : public ::testing::TestWithParam<int> {};

TEST_P(Control, ReReportsOtherControlsAndStops) {
  TNotifySocket notify;
  TChild child({DAEMON_SUBJECT, "handler"}, notify.Path());
  ASSERT_EQ(ReceiveUntil(notify, "Running"), Reports({"Start pending", "Running"}));

  const int others[] = {SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, 200};
  for (int control : others) {
    child.Write(std::to_string(control) + "\n");
    EXPECT_EQ(StatusOf(notify.Receive(Patience)), "Running") << control;
  }
  std::vector<std::string> raw;
  child.Write(std::to_string(GetParam()) + "\n");
  EXPECT_EQ(ReceiveUntil(notify, "Stopped", &raw), Reports({"Stop pending", "Stop pending", "Stopped"}));
  ExpectNotifyFields(raw);

  child.CloseInput();
  ExpectCleanExit(child);
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "handler returned 0\n";
  EXPECT_EQ(child.Output(), expected + "service returned\n");
}

INSTANTIATE_TEST_SUITE_P(Daemon, Control, ::testing::Values(SERVICE_CONTROL_STOP, SERVICE_CONTROL_SHUTDOWN),
                         [](const auto& AInfo) { return AInfo.param == 1 ? "Stop" : "Shutdown"; });

// A stop that comes before the service entry first tests its flag: straight
// to STOP_PENDING and STOPPED (the handler's own report had no handle yet).
TEST(Daemon, StopBeforeTheServiceEntryStopsWithoutWaiting) {
  TNotifySocket notify;
  TChild child({DAEMON_SUBJECT, "handler", "--stop-first"}, notify.Path());
  child.CloseInput();
  EXPECT_EQ(ReceiveUntil(notify, "Stopped"), Reports({"Start pending", "Running", "Stop pending", "Stopped"}));
  ExpectCleanExit(child);
}

}  // namespace
