// The benchmark's cases on the gateway, under the service runner in a
// folder of its own (the daemon's are in Trapd.h), and what the cases share.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "Clients.h"
#include "Files.h"
#include "Sender.h"

namespace bench {

// One case's figures; -1 where a figure does not apply.
struct TResult {
  std::string Who;        // "orvtrap" or "snmptrapd"
  int Clients = 0;
  long Rate = 0;          // asked rate per second; 0 = flat out
  long Sent = 0;
  double SendRate = 0;    // rate the sender reached
  long MinDelivered = 0;  // per client (the daemon: lines logged)
  double AvgDelivered = 0;
  double LossPct = 0;
  double DeliveredPerSec = 0;
  double P50Ms = -1, P99Ms = -1;
  double CpuSec = 0;
  double CpuUsPerTrap = 0;  // CPU per trap taken in (delivered, or logged)
  double PeakMiB = 0;       // VmHWM during the case
  double RssMiB = 0;        // VmRSS after it
  double LogsPerTrap = -1;  // log frames a client got per trap
  int ClientsClosed = 0;   // -1 for the daemon
  double ReaderPct = -1;    // the busiest client reading thread: CPU % of the case's time
};

// One worst-case datagram's figures.
struct TWorstResult {
  std::string Name;
  size_t Bytes = 0;
  int Bindings = 0;
  long Sent = 0;
  long Delivered = 0;       // the traps sent right after the datagram
  long Cut = 0;             // "Trap values cut" warnings logged
  long TooLarge = 0;        // "does not fit one message" errors logged
  double CpuMsPerDatagram = 0;
  double P50Ms = -1, MaxMs = -1;  // send of the datagram to delivery of the trap after it
};

// What a case does to the gateway besides sending traps: ABefore once the
// case has removed the old log file; AWhile on a thread of its own while the
// traps are sent.
struct TDuring {
  std::function<void()> Before;
  std::function<void()> While;
};
// No traffic this long ends a case; nor does any wait longer than the cap
// after the last send.
const long long kQuietNs = 1500 * 1000000LL;
const long long kDrainCapNs = 60 * 1000000000LL;
// The sender's time limit for a case: twice the paced time, plus some slack.
int SendLimitMs(long ARate, long ACount);
// The figures of the sending.
void FillSend(TResult& AR, const TSendResult& AS);
// The library's configuration line for the receivers' buffer, in the
// section form that a program's own configuration file needs.
std::string RecvBufLine(long ARecvBuf);

// Moves a bench program into a network namespace of its own with lo up;
// false, after a line on standard error naming AProgram, when it cannot.
bool EnterBenchNamespace(const char* AProgram);
// The folder of the running program, where the release gateway, the runner
// and mibs/ stand beside it.
std::string ProgramDir();

// The receive buffer of the UDP socket bound to APort, as the kernel sized
// it (ss's "rb"); -1 when none is found.
long ReceiveBufferOf(int APort);

class TBench {
 public:
  // ABinDir holds orvtrap, service-runner and mibs/.
  explicit TBench(const std::string& ABinDir);
  ~TBench();

  // Under the runner, standard output to AStdout; waits for READY=1.
  // ARecvBuf > 0: the library's serverRecvBuf for the receivers, in a
  // configuration file of the folder.
  bool StartGateway(long ARecvBuf = 0, const std::string& AStdout = "/dev/null");
  int StopGateway();       // the runner's exit code
  pid_t GatewayPid() const { return FGateway; }
  // The gateway's CPU seconds over ASeconds with no traffic and no client.
  double Idle(int ASeconds);

  // Connects and subscribes ACount clients read by AReaders threads; false
  // when a trap never reached them all.
  bool Subscribe(TClients& AClients, int ACount, int AReaders);
  // ATrap: the SNMPv1 trap unless given.
  TResult GatewayCase(TClients& AClients, long ARate, long ACount, const TDuring& ADuring = {},
                      TStampedDatagram* ATrap = nullptr);
  // Sends command ACmd from AClient with AElement(i) for i in [AFrom, ATo)
  // in its array AArray, as many to a command as one frame holds, then
  // waits (at most 60 s) until the log holds ALastLine; false, after saying
  // so, when not.
  bool AddAll(TClients& AClient, int ACmd, const char* AArray, int AFrom, int ATo,
              const std::function<std::string(int)>& AElement, const std::string& ALastLine);
  // Sends ADatagram ACount times, each followed by a stamped trap, one pair
  // at a time (the next once the trap has arrived, 60 s at most).
  TWorstResult WorstCase(TClients& AClients, const TWorstDatagram& ADatagram, long ACount);
  // The receivers' UDP buffer as the kernel sized it.
  long GatewayRecvBuf() const;

  // The run's temporary folder; ORV_BENCH_KEEP set in the environment keeps it.
  orvtest::TTempDir Temp{"orvtrap-bench", "ORV_BENCH_KEEP"};
  std::string Dir = Temp.Path();
  std::string LogPath() const { return Dir + "/orvtrap.log"; }

 private:
  std::string FBin;
  pid_t FRunner = -1, FGateway = -1;
  // Renames the gateway's log file, as a rotation does, and removes the
  // one renamed before, which the gateway has let go since.
  void RotateLog();
  int FRotations = 0;
};

}  // namespace bench
