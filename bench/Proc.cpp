/*
 * Helpers for the benchmarks that read per-process figures from Linux /proc, such as CPU time,
 * memory fields and child PIDs. Alongside them sit a loopback socket connect, whole-file reading
 * and a monotonic clock. Most of them go through ReadFile, so an unreadable file gives an empty
 * text and a -1 result.
 */
#include "Proc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

// AType is a socket type such as SOCK_STREAM or SOCK_DGRAM. Returns the connected descriptor or
// -1, and closes the socket on failure.
int ConnectLoopback(int AType, int APort) {
  int fd = socket(AF_INET, AType, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

pid_t FirstChild(pid_t APid, int ATimeoutMs) {
  // This lists only the children of APid's main thread, separated by blanks. The file is polled
  // every 10 ms until one child appears or ATimeoutMs passes.
  std::string path = "/proc/" + std::to_string(APid) + "/task/" + std::to_string(APid) + "/children";
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  do {
    std::istringstream in(ReadFile(path));
    pid_t child = -1;
    if (in >> child) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

static double StatCpuSeconds(const std::string& APath) {
  std::string stat = ReadFile(APath);
  // Fields after the command name in parentheses, which may hold blanks.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " starts the stream at field 3. Fields 14 and 15 are utime and stime in clock
  // ticks, so 250 ticks at 100 per second give 2.5 s.
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double CpuSeconds(pid_t APid) { return StatCpuSeconds("/proc/" + std::to_string(APid) + "/stat"); }

double ThreadCpuSeconds(pid_t ATid) {
  // /proc/self limits ATid to threads of this process.
  return StatCpuSeconds("/proc/self/task/" + std::to_string(ATid) + "/stat");
}

// The status fields are in kB, so "VmHWM: 20480 kB" gives 20.0. An absent field gives -1.
double VmMiB(pid_t APid, const char* AField) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(APid) + "/status"));
  std::string line, key = std::string(AField) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0)
      return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return -1;
}

bool ResetPeak(pid_t APid) {
  std::ofstream out("/proc/" + std::to_string(APid) + "/clear_refs");
  // Writing "5" resets the peak resident set size (VmHWM) that status reports.
  out << "5";
  out.flush();
  return bool(out);
}

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t CountOccurrences(const std::string& APath, const std::string& ANeedle) {
  const std::string text = ReadFile(APath);
  size_t n = 0;
  // The search resumes one character after each match, so overlaps count: "aa" in "aaa" gives 2.
  for (size_t at = text.find(ANeedle); at != std::string::npos; at = text.find(ANeedle, at + 1)) ++n;
  return n;
}

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

}  // namespace bench
