// queuebench: what clients that stop reading cost the gateway under a trap
// storm. The release gateway runs under the service runner in a network
// namespace of its own; one client reads everything (and counts the bytes it
// is sent), the others subscribe to the same community and never read. Traps
// go out at the rate until the gateway has closed every client that does not
// read. Each row is a fresh gateway:
//
//   - one client stops reading: when its send queue bound (4 MiB) closes it,
//     how far behind it was (the bytes the reader had been sent by then) and
//     how much of that the kernel's buffers of its connection held;
//   - --stallers clients stop reading (more than 16, so that the bound over
//     all clients, 64 MiB, is met before each one's own): the resident peak.
//
//   queuebench [--stallers 24] [--rate 10000] [--seconds 60] [--runs 3]
//
// Needs root (a network namespace; UDP port 162). See bench/README.md.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchProc.h"
#include "Cases.h"

using namespace bench;

namespace {

const std::string kSubscribe = "{\"cmd\": 5, \"user\": [{\"community\": \"public\"}]}";
const double kMiB = 1024.0 * 1024.0;

// A client that reads everything it is sent and counts the bytes.
class TReader {
 public:
  bool Start() {
    FSock = ConnectLoopback(SOCK_STREAM, 1242);
    if (FSock < 0) return false;
    FThread = std::thread([this] {
      std::vector<char> buf(1 << 20);
      for (ssize_t n; (n = recv(FSock, buf.data(), buf.size(), 0)) > 0;) Bytes += n;
    });
    return true;
  }
  ~TReader() {
    if (FSock >= 0) shutdown(FSock, SHUT_RDWR);
    if (FThread.joinable()) FThread.join();
    if (FSock >= 0) close(FSock);
  }
  int Sock() const { return FSock; }
  std::atomic<long long> Bytes{0};

 private:
  int FSock = -1;
  std::thread FThread;
};

// A client that never reads.
struct TStaller {
  int Sock = -1;
  int Port = 0;
  double ClosedAt = -1;      // seconds into the storm; -1 while open
  double BehindMiB = 0;      // sent to it (as to the reader) when closed
  double KernelMiB = 0;      // the most its connection's kernel buffers held
};

bool Closed(int ASock) {
  pollfd p = {ASock, 0, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
}

struct TRow {
  int Stallers = 0;
  int ClosedCount = 0;
  double FirstClosedS = -1, LastClosedS = -1;
  double BehindMinMiB = 0, BehindMaxMiB = 0, KernelMaxMiB = 0;
  double StartMiB = 0, PeakMiB = 0, AfterMiB = 0;
  long Sent = 0;
  bool ReaderOpen = false;
};

bool Row(int AStallers, long ARate, int ASeconds, TRow& ARow) {
  ARow.Stallers = AStallers;
  TBench gateway(ProgramDir());
  if (!gateway.StartGateway()) return false;
  const pid_t pid = gateway.GatewayPid();
  TReader reader;
  std::vector<TStaller> stallers(AStallers);
  if (!reader.Start()) return false;
  const std::string frame = EncodeMessage(3, kSubscribe);
  send(reader.Sock(), frame.data(), frame.size(), MSG_NOSIGNAL);
  for (TStaller& s : stallers) {
    s.Sock = ConnectLoopback(SOCK_STREAM, 1242);
    if (s.Sock < 0) return false;
    s.Port = orvtest::LocalPort(s.Sock);
    send(s.Sock, frame.data(), frame.size(), MSG_NOSIGNAL);
  }
  const std::string assigned = "assigned to SNMP community 'public'";
  for (int i = 0; CountOccurrences(gateway.LogPath(), assigned) < size_t(AStallers) + 1; ++i) {
    if (i > 2000) return false;
    usleep(10000);
  }
  ARow.StartMiB = VmMiB(pid, "VmRSS");
  ResetPeak(pid);

  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread sender([&] {
    // A tenth of a second at a time, so the storm ends soon after the last close.
    const long chunk = std::max(1L, ARate / 10);
    const long long end = NowNs() + ASeconds * 1000000000LL;
    while (!stop && NowNs() < end) sent += SendTraps(162, chunk, ARate, 5000).Sent;
  });
  const long long start = NowNs();
  int open = AStallers;
  while (open > 0 && NowNs() - start < ASeconds * 1000000000LL) {
    usleep(5000);
    const double now = (NowNs() - start) / 1e9;
    const double sentMiB = reader.Bytes / kMiB;
    for (TStaller& s : stallers) {
      if (s.ClosedAt >= 0) continue;
      if (Closed(s.Sock)) {
        s.ClosedAt = now;
        s.BehindMiB = sentMiB;
        --open;
        continue;
      }
      long held = 0;
      for (const auto& t : orvtest::TcpSockets(1242, s.Port)) held += t.TxQueue;
      for (const auto& t : orvtest::TcpSockets(s.Port, 1242)) held += t.RxQueue;
      s.KernelMiB = std::max(s.KernelMiB, held / kMiB);
    }
  }
  stop = true;
  sender.join();
  ARow.Sent = sent;
  ARow.PeakMiB = VmMiB(pid, "VmHWM");
  usleep(500000);
  ARow.AfterMiB = VmMiB(pid, "VmRSS");
  ARow.ReaderOpen = !Closed(reader.Sock());
  bool first = true;
  for (TStaller& s : stallers) {
    close(s.Sock);
    if (s.ClosedAt < 0) continue;
    ++ARow.ClosedCount;
    ARow.KernelMaxMiB = std::max(ARow.KernelMaxMiB, s.KernelMiB);
    if (first) {
      ARow.FirstClosedS = ARow.LastClosedS = s.ClosedAt;
      ARow.BehindMinMiB = ARow.BehindMaxMiB = s.BehindMiB;
      first = false;
    }
    ARow.FirstClosedS = std::min(ARow.FirstClosedS, s.ClosedAt);
    ARow.LastClosedS = std::max(ARow.LastClosedS, s.ClosedAt);
    ARow.BehindMinMiB = std::min(ARow.BehindMinMiB, s.BehindMiB);
    ARow.BehindMaxMiB = std::max(ARow.BehindMaxMiB, s.BehindMiB);
  }
  return gateway.StopGateway() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int stallers = 24, seconds = 60, runs = 3;
  long rate = 10000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--stallers")) stallers = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--rate")) rate = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--seconds")) seconds = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--runs")) runs = atoi(argv[i + 1]);
    else argc = 0;
  }
  if (argc % 2 == 0 || stallers < 1 || rate <= 0 || seconds <= 0 || runs < 1) {
    fprintf(stderr, "usage: queuebench [--stallers 24] [--rate 10000] [--seconds 60] [--runs 3]\n");
    return 2;
  }
  if (!EnterBenchNamespace("queuebench")) return 1;
  printf("| run | clients not reading | traps sent | closed | first closed s | last closed s "
         "| behind at close MiB | kernel held MiB | RSS at start MiB | peak MiB | RSS after MiB "
         "| reader still open |\n");
  printf("|--:|--:|--:|--:|--:|--:|---|--:|--:|--:|--:|---|\n");
  for (int run = 1; run <= runs; ++run) {
    for (int n : {1, stallers}) {
      TRow r;
      if (!Row(n, rate, seconds, r)) {
        fprintf(stderr, "queuebench: the row of %d clients failed\n", n);
        return 1;
      }
      printf("| %d | %d | %ld | %d | %.2f | %.2f | %.1f-%.1f | %.1f | %.1f | %.1f | %.1f | %s |\n", run,
             r.Stallers, r.Sent, r.ClosedCount, r.FirstClosedS, r.LastClosedS, r.BehindMinMiB,
             r.BehindMaxMiB, r.KernelMaxMiB, r.StartMiB, r.PeakMiB, r.AfterMiB,
             r.ReaderOpen ? "yes" : "no");
      fflush(stdout);
    }
  }
  printf("\nSNMPv1 coldStart traps to \"public\" at %ld/s; one client reads everything, the "
         "others subscribe and never read.\n", rate);
  return 0;
}
