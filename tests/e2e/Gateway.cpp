/*
 * Runs one gateway instance per test from a private temporary folder. The constructor lays out
 * that folder; StartService or RunStandalone then spawns a process whose output goes to
 * runner.out. Wait, Stop and the destructor share FPid to reap or kill it, and FPid is cleared
 * once the process is reaped. Log, WaitLog, RunnerOutput and ProgramPid read the files it writes,
 * and SendTrap runs snmptrap against the same folder.
 */
#include "Gateway.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Process.h"

namespace fs = std::filesystem;

namespace e2e {

// A file that cannot be opened reads as "".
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
  // Errors go to ec and are passed over, so an existing name stays: when both folders hold the
  // same file name, the first folder linked wins.
  for (const auto& entry : fs::directory_iterator(AFrom, ec))
    if (entry.is_regular_file()) fs::create_symlink(entry.path(), ATo / entry.path().filename(), ec);
}

}  // namespace

TGateway::TGateway() : Runner(ORV_BINARY_DIR "/bin/service-runner") {
  char tmpl[] = "/tmp/orvtrap-e2e-1.0-XXXXXX";
  // mkdtemp fills in the XXXXXX suffix in place; Dir stays empty when it fails.
  Dir = mkdtemp(tmpl) ? tmpl : "";
  Program = Dir + "/orvtrap";
  std::error_code ec;
  fs::create_hard_link(ORV_BINARY_DIR "/bin/orvtrap", Program, ec);
  if (ec) fs::copy_file(ORV_BINARY_DIR "/bin/orvtrap", Program, ec);
  fs::create_directory(Dir + "/mibs", ec);
  LinkFiles(ORV_BINARY_DIR "/bin/mibs", Dir + "/mibs");
  LinkFiles(ORV_SOURCE_DIR "/tests/fixtures/mibs", Dir + "/mibs");
  fs::create_directory(Dir + "/snmptrap", ec);
}

TGateway::~TGateway() {
  if (FPid > 0) {
    // The negative pid sends SIGKILL to the process group numbered FPid.
    kill(-FPid, SIGKILL);
    orvtest::WaitChild(FPid, 10000);
  }
  std::error_code ec;
  // Setting ORV_E2E_KEEP leaves the folder in place.
  if (!Dir.empty() && !getenv("ORV_E2E_KEEP")) fs::remove_all(Dir, ec);
}

bool TGateway::StartService(int ATimeoutMs) {
  FPid = orvtest::Spawn({Runner, Program}, Dir, Dir + "/runner.out", Dir + "/runner.out",
                        {{"NOTIFY_SOCKET", nullptr}});
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (RunnerOutput().find("READY=1") != std::string::npos) return true;
    // A runner that has already exited ends the wait with false at once, and Wait keeps its code
    // in ExitCode.
    if (Wait(0) != -1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int TGateway::RunStandalone(const std::vector<std::string>& AArgv, const std::string& AFrom,
                            const std::vector<std::pair<std::string, const char*>>& AEnv, int ATimeoutMs) {
  std::vector<std::pair<std::string, const char*>> env{{"NOTIFY_SOCKET", nullptr}};
  env.insert(env.end(), AEnv.begin(), AEnv.end());
  // An empty AArgv runs Program and an empty AFrom runs from Dir.
  FPid = orvtest::Spawn(AArgv.empty() ? std::vector<std::string>{Program} : AArgv, AFrom.empty() ? Dir : AFrom,
                        Dir + "/runner.out", Dir + "/runner.out", env);
  return Wait(ATimeoutMs);
}

pid_t TGateway::ProgramPid() const {
  static const std::regex started(R"(\(pid (\d+)\))");
  std::smatch m;
  const std::string out = RunnerOutput();
  // Takes the first "(pid N)" in the runner output: "started (pid 4242)" gives 4242, and -1 when
  // there is none.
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
    // -1 means still running; otherwise FPid is cleared so the destructor kills nothing.
    FPid = -1;
    ExitCode = rc;
  }
  return rc;
}

// Dir/orvtrap gives Dir/orvtrap.log.
std::string TGateway::Log() const { return ReadFile(fs::path(Program).replace_extension(".log")); }

std::string TGateway::RunnerOutput() const { return ReadFile(Dir + "/runner.out"); }

bool TGateway::WaitLog(const std::string& ANeedle, int ATimeoutMs) const {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  // The do-while checks at least once, even with a zero timeout, and rereads the whole file every
  // 10 ms.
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
  pid_t pid = orvtest::Spawn(argv, Dir, Dir + "/snmptrap.out", Dir + "/snmptrap.out",
                             {{"SNMP_PERSISTENT_DIR", conf.c_str()}, {"SNMPCONFPATH", conf.c_str()}});
  return orvtest::WaitChild(pid, 30000) == 0;
}

}  // namespace e2e
