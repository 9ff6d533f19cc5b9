#include "BenchProc.h"

#include <ctime>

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

}  // namespace bench
