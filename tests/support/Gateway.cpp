/*
 * Drives one gateway process tree from its test folder: the constructor lays out Dir, StartService
 * or RunStandalone spawns a child whose pid FPid holds, and Wait reaps it, clearing FPid and
 * recording ExitCode so the destructor kills only what still runs. Readiness, the program's pid
 * and log waits are read back from Dir/runner.out and the log file by polling.
 */
#include "Gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "Net.h"
#include "Process.h"
#include "Wait.h"

namespace fs = std::filesystem;

namespace e2e {

TGateway::TGateway() : Runner(ORV_BINARY_DIR "/bin/service-runner") {
  orvtest::LayOutGateway(Dir, ORV_BINARY_DIR "/bin", {orvtest::FixtureMibs()});
}

TGateway::~TGateway() {
  if (FPid > 0) {
    // kill with -FPid signals the process group whose id is FPid; the child is then reaped.
    kill(-FPid, SIGKILL);
    orvtest::WaitChild(FPid, 10000);
  }
}

bool TGateway::StartService(int ATimeoutMs, const std::string& AStdout) {
  FPid = orvtest::Spawn({Runner, Program}, Dir, AStdout.empty() ? Dir + "/runner.out" : AStdout,
                        Dir + "/runner.out", {{"NOTIFY_SOCKET", nullptr}});
  bool ready = false;
  orvtest::WaitUntil(
      [&] {
        ready = RunnerOutput().find("READY=1") != std::string::npos;
        // Also stops when the runner has already exited (Wait(0) no longer -1), so a failed start
        // does not wait out the whole time; ExitCode then holds its code.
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
  // The first "(pid N)" in the runner's output; for "... (pid 4711)" this gives 4711.
  return std::regex_search(out, m, started) ? static_cast<pid_t>(std::stol(m[1])) : -1;
}

int TGateway::Stop(int ATimeoutMs) {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  return Wait(ATimeoutMs);
}

int TGateway::Wait(int ATimeoutMs) {
  int rc = orvtest::WaitChild(FPid, ATimeoutMs);
  // Any result but -1 is taken as an exit code; the child is then gone, so FPid is cleared.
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

std::string TGateway::CaptureTrap(std::vector<std::string> AArgs) const {
  int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  timeval wait = {10, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // The address's port is 0, so the kernel picks a free loopback port, which getsockname reads
  // back.
  bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  for (std::string& word : AArgs)
    if (word == "{to}") word = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::string datagram;
  // The receive waits at most the ten seconds set above; without a datagram the result stays
  // empty.
  if (SendTrap(AArgs)) {
    char buf[65536];
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n > 0) datagram.assign(buf, static_cast<size_t>(n));
  }
  close(sock);
  return datagram;
}

bool TGateway::SendDatagram(const std::string& ADatagram) {
  const int sock = orvtest::ConnectLoopback(SOCK_DGRAM, 162);
  if (sock < 0) return false;
  const bool sent = send(sock, ADatagram.data(), ADatagram.size(), 0) ==
                    static_cast<ssize_t>(ADatagram.size());
  close(sock);
  return sent;
}

}  // namespace e2e
