#include "Harness.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace clients {

std::string Url(int ALocalPort) { return "raw://127.0.0.1:" + std::to_string(ALocalPort); }

size_t Count(const std::string& AText, const std::string& ANeedle) {
  size_t n = 0;
  for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + 1)) n++;
  return n;
}

namespace {

std::string ReadLink(const std::string& APath) {
  char buf[PATH_MAX];
  ssize_t n = readlink(APath.c_str(), buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, n) : "";
}

}  // namespace

pid_t ProgramPid(const std::string& ADir) {
  char real[PATH_MAX];
  if (!realpath((ADir + "/orvtrap").c_str(), real)) return -1;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    if (ReadLink(base + "/exe") == real && ReadLink(base + "/cwd") == ADir) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

namespace {

// A "Key:   123 kB" line of /proc/<pid>/status.
long StatusKb(pid_t APid, const std::string& AKey) {
  std::ifstream in("/proc/" + std::to_string(APid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(AKey + ":", 0) == 0) return atol(line.c_str() + AKey.size() + 1);
  return -1;
}

}  // namespace

long VmRssKb(pid_t APid) { return StatusKb(APid, "VmRSS"); }
long VmHwmKb(pid_t APid) { return StatusKb(APid, "VmHWM"); }

int OpenFds(pid_t APid) {
  DIR* d = opendir(("/proc/" + std::to_string(APid) + "/fd").c_str());
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

int SettledFds(pid_t APid, int AWant, int ATimeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  int fewest = OpenFds(APid);
  while (fewest > AWant && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    fewest = std::min(fewest, OpenFds(APid));
  }
  return fewest;
}

std::string FdList(pid_t APid) {
  std::string base = "/proc/" + std::to_string(APid) + "/fd", out;
  DIR* d = opendir(base.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') out += std::string(e->d_name) + " -> " + ReadLink(base + "/" + e->d_name) + "\n";
  closedir(d);
  return out;
}

int ConnectRaw(int ARcvBuf, int APort) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  if (ARcvBuf > 0) setsockopt(s, SOL_SOCKET, SO_RCVBUF, &ARcvBuf, sizeof(ARcvBuf));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (sockaddr*)&addr, sizeof(addr)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

int LocalPort(int ASock) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(ASock, (sockaddr*)&addr, &len);
  return ntohs(addr.sin_port);
}

bool DrainUntilClosed(int ASock, int ATimeoutMs, size_t* ABytes) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  char buf[65536];
  for (;;) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       end - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) return false;
    pollfd p{ASock, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = recv(ASock, buf, sizeof(buf), 0);
    if (n <= 0) return true;  // the peer's FIN, or its reset
    *ABytes += size_t(n);
  }
}

bool TakeFrames(std::string& AIn, std::vector<orvtest::TFrame>& AFrames) {
  for (;;) {
    orvtest::TFrame f;
    long used = orvtest::DecodeFrame(AIn, &f);
    if (used < 0) return false;
    if (used == 0) return true;
    AFrames.push_back(f);
    AIn.erase(0, size_t(used));
  }
}

void RaiseFdLimit(unsigned long AWant) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= AWant) return;
  limit.rlim_cur = std::min<rlim_t>(AWant, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

void ClientsTest::SetUp() {
  E2E_ENTER_NAMESPACE();
  ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
}

void ClientsTest::Connect(e2e::TClient& AClient) {
  ASSERT_TRUE(AClient.Connect());
  ASSERT_EQ(AClient.Next().ID, 0);  // its own CONNECT line
  ASSERT_EQ(AClient.Next().ID, 4);  // its session status
}

void ClientsTest::Subscribe(e2e::TClient& AClient, const std::string& ACommunity) {
  ASSERT_TRUE(AClient.Command(R"({"cmd": 5, "user": [{"community": ")" + ACommunity + R"("}]})"));
  ASSERT_TRUE(AClient.WaitLog("OrvCTRL session '" + Url(AClient) + "' assigned to SNMP community '" +
                              ACommunity + "'"));
}

void SmallQuarantineTest::SetUp() {
  const char* old = getenv("ASAN_OPTIONS");
  FOldAsan = old ? old : "";
  FHadAsan = old != nullptr;
  setenv("ASAN_OPTIONS", (FOldAsan + (FOldAsan.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
  ClientsTest::SetUp();
}

void SmallQuarantineTest::TearDown() {
  if (FHadAsan)
    setenv("ASAN_OPTIONS", FOldAsan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

}  // namespace clients
