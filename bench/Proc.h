// Processes for the benchmark: the network namespace, starting and stopping
// programs, and what /proc tells about a running one.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Process.h"

namespace bench {

using orvtest::Spawn;
using orvtest::StopChild;
using orvtest::WaitChild;

// A socket of AType (SOCK_STREAM, SOCK_DGRAM) connected to 127.0.0.1:APort; -1 on failure.
int ConnectLoopback(int AType, int APort);

// The first child of APid, waiting up to ATimeoutMs for it; -1 if none.
pid_t FirstChild(pid_t APid, int ATimeoutMs);

// User + system CPU time of a process in seconds; -1 when unreadable.
double CpuSeconds(pid_t APid);
// The same for one thread of this process.
double ThreadCpuSeconds(pid_t ATid);

// A "VmXXX:" line of /proc/<pid>/status in MiB (VmHWM, VmRSS); -1 if absent.
double VmMiB(pid_t APid, const char* AField);

// Resets the peak resident size (VmHWM) to the current one; false if refused.
bool ResetPeak(pid_t APid);

std::string ReadFile(const std::string& APath);

// How often ANeedle occurs in a file.
size_t CountOccurrences(const std::string& APath, const std::string& ANeedle);

// Monotonic clock in nanoseconds (shared by the sender and the clients).
long long NowNs();

}  // namespace bench
