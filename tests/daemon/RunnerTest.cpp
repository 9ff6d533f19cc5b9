// The service runner: relays the reports, forwards stop signals and passes
// the program's exit code on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Proc.h"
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

// Whether APid runs AExe and blocks SIGTERM (its "SigBlk" in /proc): a
// service does so before its main runs, and only then may the stop come.
bool BlocksSigTerm(pid_t APid, const std::string& AExe) {
  const std::string proc = "/proc/" + std::to_string(APid);
  char exe[4096];
  const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe);
  if (n <= 0 || std::string(exe, size_t(n)) != AExe) return false;
  std::istringstream in(orvtest::ReadFile(proc + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 7, "SigBlk:") == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// Reports nobody reads (standard error a pipe whose reader has gone) end
// nothing: the runner still forwards the stop and passes the exit code on.
TEST(Runner, ReportsNobodyReadsEndNothing) {
  daemontest::TTempDir dir;
  const std::string out = dir.Path() + "/out";
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  const pid_t runner = fork();
  ASSERT_GE(runner, 0);
  if (runner == 0) {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(ends[1], 2) < 0) _exit(126);
    execl(SERVICE_RUNNER, SERVICE_RUNNER, DAEMON_SUBJECT, "exec", "--exit-code", "7", nullptr);
    _exit(127);
  }
  close(ends[1]);
  const pid_t program = orvtest::FirstChild(runner, int(Patience.count()));
  ASSERT_GT(program, 0);
  ASSERT_TRUE(orvtest::WaitUntil([&] { return BlocksSigTerm(program, DAEMON_SUBJECT); }, int(Patience.count())));
  kill(runner, SIGTERM);
  int status = 0;
  ASSERT_TRUE(orvtest::WaitUntil([&] { return waitpid(runner, &status, WNOHANG) == runner; },
                                 int(Patience.count())));
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(orvtest::ReadFile(out), "exec returned\n");
}

}  // namespace
