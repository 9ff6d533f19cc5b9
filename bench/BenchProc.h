// Processes for the benchmark: the network namespace, starting and stopping
// programs, and what /proc tells about a running one (the tests' helpers).
#pragma once

#include <sys/types.h>

#include <string>

#include "Files.h"
#include "Net.h"
#include "Proc.h"
#include "Process.h"

namespace bench {

using orvtest::ConnectLoopback;
using orvtest::CpuSeconds;
using orvtest::FirstChild;
using orvtest::ReadFile;
using orvtest::ResetPeak;
using orvtest::Spawn;
using orvtest::StopChild;
using orvtest::ThreadCpuSeconds;
using orvtest::WaitChild;

// A "VmXXX:" line of /proc/<pid>/status in MiB (VmHWM, VmRSS); -1 if absent.
double VmMiB(pid_t APid, const char* AField);

// How often ANeedle occurs in a file.
size_t CountOccurrences(const std::string& APath, const std::string& ANeedle);

// Monotonic clock in nanoseconds (shared by the sender and the clients).
long long NowNs();

// RcvbufErrors of the "Udp:" lines of /proc/net/snmp (this network
// namespace): datagrams the kernel dropped for a full receive buffer.
long UdpReceiveDrops();

}  // namespace bench
