/*
 * Reads process and kernel figures from /proc and the monotonic clock, and converts them to the
 * units the benchmark reports; each function stands alone and keeps no state.
 */
#include "BenchProc.h"

#include <ctime>
#include <fstream>
#include <sstream>

namespace bench {

double VmMiB(pid_t APid, const char* AField) {
  const long kb = orvtest::StatusKb(APid, AField);
  return kb < 0 ? -1 : kb / 1024.0;
}

size_t CountOccurrences(const std::string& APath, const std::string& ANeedle) {
  return orvtest::Count(ReadFile(APath), ANeedle);
}

long long NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

long UdpReceiveDrops() {
  std::ifstream in("/proc/net/snmp");
  std::string names, values, line;
  while (std::getline(in, line)) {
    if (line.compare(0, 4, "Udp:") != 0) continue;
    // The first "Udp:" line holds the column names and the next holds their values, so the two
    // streams below are walked in step; -1 when the file or the field is missing.
    if (names.empty())
      names = line;
    else
      values = line;
  }
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value)
    if (name == "RcvbufErrors") return std::stol(value);
  return -1;
}

}  // namespace bench
