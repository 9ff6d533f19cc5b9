/*
 * Drives the release gateway for the benchmark's cases. TBench lays out a temporary folder, starts
 * the gateway under the service runner and waits for READY=1, then subscribes clients. It runs
 * paced trap cases and worst-case datagram cases, gathering loss, latency, CPU and memory figures
 * from the clients' snapshots and from /proc. StartGateway must succeed before any case, because
 * each case reads FGateway. Each case rotates the log first, so the lines it counts belong to that
 * case alone, and the destructor stops the runner.
 */
#include "Cases.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchProc.h"
#include "Net.h"
#include "Sender.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

const int kTrapPort = 162;
const int kControlPort = 1242;
const size_t kCommandBytes = 60000;  // a command's body, inside the 65531 bytes of a frame

void SleepMs(int AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }

double Percentile(const std::vector<long long>& ASorted, double AP) {
  if (ASorted.empty()) return -1;
  // The index is truncated, not interpolated: with 11 sorted values and AP 0.5 it is 5, the sixth
  // value, converted from ns to ms; -1 when there are no values.
  size_t i = static_cast<size_t>(AP * (ASorted.size() - 1));
  return ASorted[i] / 1e6;
}

}  // namespace

int SendLimitMs(long ARate, long ACount) {
  // With 1000/s and 5000 traps the limit is 2000*5000/1000 + 5000 = 15000 ms; rate 0 (flat out)
  // gets a fixed 30 s.
  return ARate > 0 ? int(2000 * ACount / ARate) + 5000 : 30000;
}

void FillSend(TResult& AR, const TSendResult& AS) {
  AR.Sent = AS.Sent;
  // n sends span n-1 gaps: 101 traps over 1e8 ns give 100*1e9/1e8 = 1000/s; a single trap, or
  // equal stamps, gives 0.
  AR.SendRate = AS.LastNs > AS.FirstNs ? (AS.Sent - 1) * 1e9 / (AS.LastNs - AS.FirstNs) : 0;
}

std::string RecvBufLine(long ARecvBuf) {
  return "[snmp] serverRecvBuf " + std::to_string(ARecvBuf) + "\n";
}

long ReceiveBufferOf(int APort) {
  // The kernel's figure for the socket (twice what was asked, capped).
  const std::string cmd = "ss -Hulmn 'sport = :" + std::to_string(APort) + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  // The receive buffer is the number after ",rb" in ss's skmem field; strtol stops at the next
  // comma.
  const size_t at = out.find(",rb");
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 3, nullptr, 10);
}

// Temp and Dir are declared before FBin, so the folder already exists and Dir is set when the body
// lays out the gateway in it.
TBench::TBench(const std::string& ABinDir) : FBin(ABinDir) { orvtest::LayOutGateway(Dir, FBin); }

// StopGateway does nothing once FRunner is -1, so an explicit stop followed by destruction signals
// only once.
TBench::~TBench() { StopGateway(); }

bool TBench::StartGateway(long ARecvBuf, const std::string& AStdout) {
  // Read from the library's folder beside the program; the library rewrites
  // only its persistent orvtrap.conf there, never this file.
  const std::string conf = Dir + "/net-snmp/orvtrap.local.conf";
  std::error_code ec;
  // The error is ignored: the folder is already there on a restart.
  fs::create_directory(Dir + "/net-snmp", ec);
  // A buffer of 0 or less removes a file an earlier start left, so the library's default applies.
  if (ARecvBuf > 0)
    std::ofstream(conf) << RecvBufLine(ARecvBuf);
  else
    unlink(conf.c_str());
  // The runner's reports of an earlier start must not be taken for this one's.
  unlink((Dir + "/runner.err").c_str());
  // The program prints every log line on standard output: that goes to
  // /dev/null here unless a case reads it, as it would go to the journal
  // under the service manager.
  FRunner = Spawn({FBin + "/service-runner", Dir + "/orvtrap"}, Dir, AStdout,
                  Dir + "/runner.err", {{"NOTIFY_SOCKET", nullptr}});
  // Polls every 10 ms, at most 6000 times (about 60 s), for READY=1 in the runner's error file;
  // FirstChild then finds the gateway's pid under the runner.
  for (int i = 0; i < 6000; ++i) {
    if (ReadFile(Dir + "/runner.err").find("READY=1") != std::string::npos) {
      FGateway = FirstChild(FRunner, 5000);
      return FGateway > 0;
    }
    // A zero-wait WaitChild that returns anything but -1 ends the polling early, and the runner's
    // report is printed.
    if (WaitChild(FRunner, 0) != -1) break;
    SleepMs(10);
  }
  fprintf(stderr, "gateway did not start:\n%s\n", ReadFile(Dir + "/runner.err").c_str());
  return false;
}

int TBench::StopGateway() {
  // -1 when nothing runs; both pids are reset, so a second call and the destructor do nothing.
  if (FRunner <= 0) return -1;
  int rc = StopChild(FRunner, 10000);
  FRunner = FGateway = -1;
  return rc;
}

double TBench::Idle(int ASeconds) {
  double cpu0 = CpuSeconds(FGateway);
  SleepMs(ASeconds * 1000);
  return CpuSeconds(FGateway) - cpu0;
}

bool TBench::Subscribe(TClients& AClients, int ACount, int AReaders) {
  if (!AClients.Connect(ACount, kControlPort, AReaders)) return false;
  // Command 5 with a community user subscribes every connection to traps for "public".
  AClients.SendAll(EncodeMessage(3, "{\"cmd\": 5, \"user\": [{\"community\": \"public\"}]}"));
  // A trap every 200 ms until every client has one (the subscriptions hold).
  for (int i = 0; i < 100; ++i) {
    // One trap per round, at most 100 rounds of 200 ms (about 20 s).
    SendTraps(kTrapPort, 1, 0, 1000);
    SleepMs(200);
    if (AClients.Snapshot(false).MinTraps > 0) return true;
  }
  return false;
}

bool TBench::AddAll(TClients& AClient, int ACmd, const char* AArray, int AFrom, int ATo,
                    const std::function<std::string(int)>& AElement, const std::string& ALastLine) {
  // Each pass of the outer loop builds one command. The first element always goes in (n is 0), so
  // even an element larger than kCommandBytes gets a command of its own and i always advances.
  // Later elements stop the command when they would push it, with the closing "]}", past
  // kCommandBytes.
  for (int i = AFrom; i < ATo;) {
    std::string c = "{\"cmd\": " + std::to_string(ACmd) + ", \"" + AArray + "\": [";
    for (int n = 0; i < ATo; ++n, ++i) {
      const std::string element = (n ? ", " : "") + AElement(i);
      if (n && c.size() + element.size() + 2 > kCommandBytes) break;
      c += element;
    }
    AClient.SendAll(EncodeMessage(3, c + "]}"));
  }
  // Waits up to 1200 × 50 ms = 60 s for ALastLine in the current log file.
  for (int i = 0; i < 1200; ++i) {
    if (CountOccurrences(LogPath(), ALastLine) > 0) return true;
    SleepMs(50);
  }
  fprintf(stderr, "the gateway never logged: %s\n", ALastLine.c_str());
  return false;
}

TResult TBench::GatewayCase(TClients& AClients, long ARate, long ACount, const TDuring& ADuring,
                            TStampedDatagram* ATrap) {
  // Let what an earlier case left behind pass first.
  for (int i = 0; i < 200 && NowNs() - AClients.Snapshot(false).LastByteNs < 300000000LL; ++i)
    SleepMs(50);
  // Rotating before Before gives it a fresh log. The counters, the peak and the CPU baselines are
  // taken after it, so its own cost is not counted.
  RotateLog();
  if (ADuring.Before) ADuring.Before();
  AClients.Reset();
  ResetPeak(FGateway);
  const double cpu0 = CpuSeconds(FGateway);
  const std::vector<double> reader0 = AClients.Snapshot(false).ReaderCpuSec;

  std::thread during;
  if (ADuring.While) during = std::thread(ADuring.While);
  // The traps go out on this thread while While runs on its own.
  TSendResult send = SendTraps(kTrapPort, ACount, ARate, SendLimitMs(ARate, ACount), ATrap);
  if (during.joinable()) during.join();
  TSnapshot snap;
  // Ends at the first of three events: every client has every trap, 1.5 s has passed with no byte
  // and no send, or 60 s has passed since the last send.
  for (;;) {
    SleepMs(50);
    snap = AClients.Snapshot(false);
    const long long now = NowNs();
    if (snap.MinTraps >= send.Sent) break;
    if (now - std::max(snap.LastByteNs, send.LastNs) > kQuietNs) break;
    if (now - send.LastNs > kDrainCapNs) break;
  }
  snap = AClients.Snapshot(true);
  const long long end = NowNs();

  TResult r;
  r.Who = "orvtrap";
  r.Clients = AClients.Size();
  r.Rate = ARate;
  FillSend(r, send);
  r.MinDelivered = snap.MinTraps;
  r.AvgDelivered = snap.AvgTraps;
  // Loss uses the average client: 1000 sent with 990 delivered on average gives 1.0 %.
  r.LossPct = send.Sent ? 100.0 * (1.0 - snap.AvgTraps / send.Sent) : 0;
  // The delivered rate runs from the first send to the last trap's arrival; it stays 0 if no trap
  // arrived after the first send.
  if (snap.LastTrapNs > send.FirstNs)
    r.DeliveredPerSec = snap.AvgTraps * 1e9 / (snap.LastTrapNs - send.FirstNs);
  r.P50Ms = Percentile(snap.LatencyNs, 0.50);
  r.P99Ms = Percentile(snap.LatencyNs, 0.99);
  r.CpuSec = CpuSeconds(FGateway) - cpu0;
  r.CpuUsPerTrap = snap.AvgTraps > 0 ? r.CpuSec * 1e6 / snap.AvgTraps : -1;
  r.PeakMiB = VmMiB(FGateway, "VmHWM");
  r.RssMiB = VmMiB(FGateway, "VmRSS");
  r.LogsPerTrap = snap.AvgTraps > 0 ? snap.AvgLogs / snap.AvgTraps : -1;
  r.ClientsClosed = snap.Closed;
  // The busiest reading thread: near 100 % would make the clients the limit.
  for (size_t i = 0; i < reader0.size() && i < snap.ReaderCpuSec.size() && end > send.FirstNs; ++i)
    r.ReaderPct = std::max(r.ReaderPct, 100.0 * (snap.ReaderCpuSec[i] - reader0[i]) * 1e9 / (end - send.FirstNs));
  return r;
}

TWorstResult TBench::WorstCase(TClients& AClients, const TWorstDatagram& ADatagram,
                               long ACount) {
  RotateLog();
  const std::string log = Dir + "/orvtrap.log";
  AClients.Reset();
  TWorstResult r;
  r.Name = ADatagram.Name;
  r.Bytes = ADatagram.Bytes.size();
  r.Bindings = ADatagram.Bindings;
  const double cpu0 = CpuSeconds(FGateway);
  // One datagram and its trap at a time, waiting up to 60 s for the trap before the next pair; the
  // first failed send ends the loop.
  for (long i = 0; i < ACount; ++i) {
    if (!SendWithTrapAfter(kTrapPort, ADatagram.Bytes)) break;
    ++r.Sent;
    const long long end = NowNs() + 60 * 1000000000LL;
    while (AClients.Snapshot(false).MinTraps < r.Sent && NowNs() < end) SleepMs(1);
  }
  const TSnapshot snap = AClients.Snapshot(true);
  // CPU per pair (the datagram plus the trap after it), in ms; -1 when nothing was sent.
  r.CpuMsPerDatagram = r.Sent ? (CpuSeconds(FGateway) - cpu0) * 1e3 / r.Sent : -1;
  r.Delivered = snap.MinTraps;
  r.P50Ms = Percentile(snap.LatencyNs, 0.50);
  r.MaxMs = Percentile(snap.LatencyNs, 1.0);
  // Both counts cover only this case, because the log was rotated at its start.
  r.Cut = long(CountOccurrences(log, "WARNING: Trap values cut to fit one message"));
  r.TooLarge = long(CountOccurrences(log, "does not fit one message"));
  return r;
}

long TBench::GatewayRecvBuf() const { return ReceiveBufferOf(kTrapPort); }

void TBench::RotateLog() {
  // Renamed, never deleted while open: the gateway starts a new file at its
  // next line. The one before is closed by then, so removing it keeps the
  // disk use of a run bounded.
  const std::string log = Dir + "/orvtrap.log";
  // On the third rotation the log becomes orvtrap.log.3 and orvtrap.log.2 is removed; the first
  // rotation unlinks a .0 that never exists.
  ++FRotations;
  rename(log.c_str(), (log + "." + std::to_string(FRotations)).c_str());
  unlink((log + "." + std::to_string(FRotations - 1)).c_str());
}

bool EnterBenchNamespace(const char* AProgram) {
  // An empty reason means the namespace was entered.
  const std::string why = orvtest::EnterNetworkNamespace();
  if (why.empty()) return true;
  fprintf(stderr, "%s needs a network namespace of its own (run as root): %s\n", AProgram, why.c_str());
  return false;
}

// canonical resolves symbolic links, so the folder is the real program's.
std::string ProgramDir() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

}  // namespace bench
