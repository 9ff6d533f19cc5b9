// The service runner: relays the reports, forwards stop signals and passes
// the program's exit code on.
#include <signal.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support.h"

namespace {

using daemontest::milliseconds;
using daemontest::TChild;

const milliseconds Patience(60000);  // only a hang runs into it

// Position of ANeedle in AText at or after AFrom; fails the test if absent.
size_t FindAfter(const std::string& AText, const std::string& ANeedle, size_t AFrom) {
  size_t at = AText.find(ANeedle, AFrom);
  EXPECT_NE(at, std::string::npos) << "no \"" << ANeedle << "\" after " << AFrom << " in:\n" << AText;
  return at == std::string::npos ? AFrom : at + ANeedle.size();
}

int ExitCode(TChild& AChild) {
  int status = AChild.Wait(Patience);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  return WEXITSTATUS(status);
}

class RunnerStop : public ::testing::TestWithParam<int> {};

TEST_P(RunnerStop, RelaysReportsForwardsTheStopAndPassesTheExitCode) {
  TChild runner({SERVICE_RUNNER, DAEMON_SUBJECT, "exec", "--exit-code", "7"}, "");
  ASSERT_TRUE(runner.WaitFor("service-runner: READY=1 STATUS=Running\n", Patience, true)) << runner.Output(true);
  runner.Signal(GetParam());
  EXPECT_EQ(ExitCode(runner), 7);

  const std::string& err = runner.Output(true);
  size_t at = FindAfter(err, "service-runner: STATUS=Start pending\n", 0);
  at = FindAfter(err, "service-runner: READY=1 STATUS=Running\n", at);
  at = FindAfter(err, "service-runner: stopping", at);
  at = FindAfter(err, "service-runner: STOPPING=1 STATUS=Stop pending\n", at);
  at = FindAfter(err, "service-runner: STOPPING=1 STATUS=Stop pending\n", at);
  at = FindAfter(err, "service-runner: STATUS=Stopped\n", at);
  FindAfter(err, "exited with code 7\n", at);
  EXPECT_NE(runner.Output().find("exec returned"), std::string::npos);  // program's own output passes through
}

// SIGHUP: the terminal the runner ran in has gone; the program must not outlive it.
INSTANTIATE_TEST_SUITE_P(Runner, RunnerStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& AInfo) {
                           return AInfo.param == SIGTERM ? "SigTerm" : AInfo.param == SIGINT ? "SigInt" : "SigHup";
                         });

struct ExitCase {
  const char* Name;
  std::vector<std::string> Args;
  int Code;
};
void PrintTo(const ExitCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class RunnerExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(RunnerExit, ExitsAsTheProgramDid) {
  std::vector<std::string> argv = {SERVICE_RUNNER};
  argv.insert(argv.end(), GetParam().Args.begin(), GetParam().Args.end());
  TChild runner(argv, "");
  EXPECT_EQ(ExitCode(runner), GetParam().Code) << runner.Output(true);
}

INSTANTIATE_TEST_SUITE_P(Runner, RunnerExit,
                         ::testing::Values(ExitCase{"Code", {"/bin/sh", "-c", "exit 3"}, 3},
                                           ExitCase{"AfterDoubleDash", {"--", "/bin/sh", "-c", "exit 4"}, 4},
                                           ExitCase{"Killed", {"/bin/sh", "-c", "kill -9 $$"}, 128 + 9},
                                           ExitCase{"NotFound", {"/nonexistent/program"}, 127},
                                           ExitCase{"NoProgram", {}, 2}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// Only the program itself may report: a process it starts is not trusted.
TEST(Runner, IgnoresReportsFromOtherProcesses) {
  TChild runner({SERVICE_RUNNER, "/bin/sh", "-c", "\"$0\" handler --stop-first </dev/null & wait", DAEMON_SUBJECT},
                "");
  EXPECT_EQ(ExitCode(runner), 0);
  const std::string& err = runner.Output(true);
  EXPECT_NE(err.find("ignored a report from pid"), std::string::npos) << err;
  EXPECT_EQ(err.find("service-runner: STATUS="), std::string::npos) << err;
  EXPECT_EQ(err.find("service-runner: READY=1"), std::string::npos) << err;
}

}  // namespace
