#include "Gateway.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

namespace {

// Links every file of AFrom into ATo (missing folders are skipped).
void LinkFiles(const fs::path& AFrom, const fs::path& ATo) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(AFrom, ec))
    if (entry.is_regular_file()) fs::create_symlink(entry.path(), ATo / entry.path().filename(), ec);
}

// fork + exec with stdout and stderr appended to AOut, in its own process
// group, from ADir; AEnv entries are set (or unset when the value is null).
pid_t Spawn(const std::vector<std::string>& AArgv, const std::string& AOut, const std::string& ADir,
            const std::vector<std::pair<const char*, const char*>>& AEnv) {
  std::vector<char*> argv;
  for (const auto& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  int fd = open(AOut.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);
  }
  if (chdir(ADir.c_str()) != 0) _exit(126);
  for (const auto& kv : AEnv) {
    if (kv.second)
      setenv(kv.first, kv.second, 1);
    else
      unsetenv(kv.first);
  }
  execv(argv[0], argv.data());
  _exit(127);
}

// waitpid with a time-out; the exit code, 128 + signal, or -1 on time-out.
int WaitChild(pid_t APid, int ATimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(APid, &status, WNOHANG);
    if (r == APid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

TGateway::TGateway() {
  char tmpl[] = "/tmp/orvtrap-e2e-XXXXXX";
  Dir = mkdtemp(tmpl) ? tmpl : "";
  Program = Dir + "/orvtrap";
  std::error_code ec;
  fs::create_symlink(ORV_BINARY_DIR "/bin/orvtrap", Program, ec);
  fs::create_directory(Dir + "/mibs", ec);
  LinkFiles(ORV_BINARY_DIR "/bin/mibs", Dir + "/mibs");
  LinkFiles(ORV_SOURCE_DIR "/tests/fixtures/mibs", Dir + "/mibs");
  fs::create_directory(Dir + "/snmptrap", ec);
}

TGateway::~TGateway() {
  if (FPid > 0) {
    kill(-FPid, SIGKILL);
    WaitChild(FPid, 10000);
  }
  std::error_code ec;
  if (!Dir.empty() && !getenv("ORV_E2E_KEEP")) fs::remove_all(Dir, ec);
}

bool TGateway::StartService(int ATimeoutMs) {
  FPid = Spawn({ORV_BINARY_DIR "/bin/service-runner", Program}, Dir + "/runner.out", Dir,
               {{"NOTIFY_SOCKET", nullptr}});
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (RunnerOutput().find("READY=1") != std::string::npos) return true;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int TGateway::RunStandalone(const std::string& AArgv0, int ATimeoutMs) {
  FPid = Spawn({AArgv0.empty() ? Program : AArgv0}, Dir + "/runner.out", Dir,
               {{"NOTIFY_SOCKET", nullptr}});
  return Wait(ATimeoutMs);
}

int TGateway::Stop(int ATimeoutMs) {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  return Wait(ATimeoutMs);
}

int TGateway::Wait(int ATimeoutMs) {
  int rc = WaitChild(FPid, ATimeoutMs);
  if (rc != -1) FPid = -1;
  return rc;
}

std::string TGateway::Log() const { return ReadFile(Dir + "/orvtrap.log"); }

std::string TGateway::RunnerOutput() const { return ReadFile(Dir + "/runner.out"); }

bool TGateway::WaitLog(const std::string& ANeedle, int ATimeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  do {
    if (Log().find(ANeedle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool TGateway::SendTrap(const std::vector<std::string>& AArgs) const {
  std::vector<std::string> argv{"/usr/bin/snmptrap", "-M", Dir + "/mibs", "-m", "", "-Le"};
  argv.insert(argv.end(), AArgs.begin(), AArgs.end());
  std::string conf = Dir + "/snmptrap";
  pid_t pid = Spawn(argv, Dir + "/snmptrap.out", Dir,
                    {{"SNMP_PERSISTENT_DIR", conf.c_str()}, {"SNMPCONFPATH", conf.c_str()}});
  return WaitChild(pid, 30000) == 0;
}

}  // namespace e2e
