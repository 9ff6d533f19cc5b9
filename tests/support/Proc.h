// What /proc tells about a running process, for tests and the benchmark.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace orvtest {

// A "Key:   123 kB" line of /proc/<pid>/status (VmRSS, VmHWM) in kB; -1 if absent.
long StatusKb(pid_t APid, const std::string& AKey);
// Resets the peak resident size (VmHWM) to the current one; false if refused.
bool ResetPeak(pid_t APid);

// User + system CPU time of a process in seconds; -1 when unreadable.
double CpuSeconds(pid_t APid);
// The same for one thread of this process.
double ThreadCpuSeconds(pid_t ATid);

// The open descriptors of a process and what each points to; false when
// they cannot be read.
bool Descriptors(pid_t APid, std::map<int, std::string>& AFds);
// How many descriptors are open, -1 when unknown.
int OpenFds(pid_t APid);
// What each descriptor points to, one a line ("3 -> socket:[123]"), for messages.
std::string FdList(pid_t APid);

// The first child of APid, waiting up to ATimeoutMs for it; -1 if none.
pid_t FirstChild(pid_t APid, int ATimeoutMs);
// The process that runs the program AExe (resolved through links) from the
// folder ACwd; -1 if none.
pid_t FindProcess(const std::string& AExe, const std::string& ACwd);

}  // namespace orvtest
