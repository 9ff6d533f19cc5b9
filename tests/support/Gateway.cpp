#include "Gateway.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "Process.h"
#include "Wait.h"

namespace fs = std::filesystem;

namespace e2e {

TGateway::TGateway() : Runner(ORV_BINARY_DIR "/bin/service-runner") {
  orvtest::LayOutGateway(Dir, ORV_BINARY_DIR "/bin", {orvtest::FixtureMibs()});
}

TGateway::~TGateway() {
  if (FPid > 0) {
    kill(-FPid, SIGKILL);
    orvtest::WaitChild(FPid, 10000);
  }
}

bool TGateway::StartService(int ATimeoutMs) {
  FPid = orvtest::Spawn({Runner, Program}, Dir, Dir + "/runner.out", Dir + "/runner.out",
                        {{"NOTIFY_SOCKET", nullptr}});
  bool ready = false;
  orvtest::WaitUntil(
      [&] {
        ready = RunnerOutput().find("READY=1") != std::string::npos;
        return ready || Wait(0) != -1;
      },
      ATimeoutMs, std::chrono::milliseconds(10));
  return ready;
}

int TGateway::RunStandalone(const std::vector<std::string>& AArgv, const std::string& AFrom,
                            const std::vector<std::pair<std::string, const char*>>& AEnv, int ATimeoutMs) {
  std::vector<std::pair<std::string, const char*>> env{{"NOTIFY_SOCKET", nullptr}};
  env.insert(env.end(), AEnv.begin(), AEnv.end());
  FPid = orvtest::Spawn(AArgv.empty() ? std::vector<std::string>{Program} : AArgv, AFrom.empty() ? Dir : AFrom,
                        Dir + "/runner.out", Dir + "/runner.out", env);
  return Wait(ATimeoutMs);
}

pid_t TGateway::ProgramPid() const {
  static const std::regex started(R"(\(pid (\d+)\))");
  std::smatch m;
  const std::string out = RunnerOutput();
  return std::regex_search(out, m, started) ? static_cast<pid_t>(std::stol(m[1])) : -1;
}

int TGateway::Stop(int ATimeoutMs) {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  return Wait(ATimeoutMs);
}

int TGateway::Wait(int ATimeoutMs) {
  int rc = orvtest::WaitChild(FPid, ATimeoutMs);
  if (rc != -1) {
    FPid = -1;
    ExitCode = rc;
  }
  return rc;
}

std::string TGateway::Log() const { return ReadFile(fs::path(Program).replace_extension(".log")); }

std::string TGateway::RunnerOutput() const { return ReadFile(Dir + "/runner.out"); }

bool TGateway::WaitLog(const std::string& ANeedle, int ATimeoutMs) const {
  return orvtest::WaitUntil([&] { return Log().find(ANeedle) != std::string::npos; }, ATimeoutMs,
                            std::chrono::milliseconds(10));
}

bool TGateway::WaitRunner(const std::string& ANeedle, int ATimeoutMs) const {
  return orvtest::WaitUntil([&] { return RunnerOutput().find(ANeedle) != std::string::npos; }, ATimeoutMs,
                            std::chrono::milliseconds(10));
}

bool TGateway::SendTrap(const std::vector<std::string>& AArgs) const {
  return FAgent.Run("snmptrap", AArgs, 30000).Code == 0;
}

}  // namespace e2e
