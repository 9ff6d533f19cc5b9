// trapbench: the gateway's trap throughput, latency and cost against the
// standard trap daemon, on loopback inside a network namespace of its own.
//
//   trapbench [--count N] [--max-send-seconds S] [--clients 1,10,100]
//             [--rates 2000,10000] [--idle SECONDS] [--readers K]
//             [--cases throughput,sustained,worst,log] [--worst-count W]
//             [--sustained-count M] [--loss PCT] [--recv-bufs 0,4194304]
//             [--max-rate R]
//
// A fixed-rate case sends N traps at its rate, fewer when N would take
// longer than S seconds. The sustained search finds, for each receive
// buffer (0: the system's default), the highest rate with less than PCT %
// loss over M traps, up to R per second. K threads read the clients
// (default 4). The worst cases send each worst-case datagram W times
// (default 20), each followed by one trap, to one client. The log cases run
// a gateway whose standard output is a FIFO read by the tool: two clients
// take 5000 traps/s while it is unread for 3 s, then for 10 s; then ten
// clients take 10000 traps/s with a log file of 1 GiB of written blocks,
// kept, then deleted. Needs root (a network namespace; UDP port 162).
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProc.h"
#include "Cases.h"
#include "LogCases.h"
#include "Net.h"
#include "Sustained.h"

using namespace bench;

namespace {

struct TOptions {
  long Count = 100000;
  long MaxSendSeconds = 10;
  std::vector<long> Clients{1, 10, 100};
  std::vector<long> Rates{2000, 10000};
  int IdleSeconds = 30;
  int Readers = 4;
  bool Throughput = true;  // idle and the fixed rates, gateway and daemon
  bool Sustained = true;   // the sustained rates, gateway and daemon
  bool Worst = true;
  bool Log = true;  // the paused standard output and the deleted log file
  long WorstCount = 20;
  long SustainedCount = 100000;
  double MaxLossPct = 0.1;
  std::vector<long> RecvBufs{0, 4194304};
  long MaxRate = 200000;
};

// Where the search for a sustained rate starts its probes.
const long kFirstRate = 1000;

// One sustained rate found, with what it was found for.
struct TSustainedRow {
  std::string Who;
  int Clients = 0;
  long RecvBufAsked = 0;
  long RecvBuf = -1;  // as the kernel sized it
  TSustained Found;
};

std::vector<long> List(const char* AText) {
  std::vector<long> out;
  std::stringstream in(AText);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::strtol(item.c_str(), nullptr, 10));
  return out;
}

bool ParseOptions(int argc, char** argv, TOptions& AOpt) {
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    const char* v = argv[i + 1];
    if (k == "--count") AOpt.Count = std::strtol(v, nullptr, 10);
    else if (k == "--max-send-seconds") AOpt.MaxSendSeconds = std::strtol(v, nullptr, 10);
    else if (k == "--clients") AOpt.Clients = List(v);
    else if (k == "--rates") AOpt.Rates = List(v);
    else if (k == "--idle") AOpt.IdleSeconds = std::atoi(v);
    else if (k == "--readers") AOpt.Readers = std::atoi(v);
    else if (k == "--worst-count") AOpt.WorstCount = std::strtol(v, nullptr, 10);
    else if (k == "--sustained-count") AOpt.SustainedCount = std::strtol(v, nullptr, 10);
    else if (k == "--loss") AOpt.MaxLossPct = std::strtod(v, nullptr);
    else if (k == "--recv-bufs") AOpt.RecvBufs = List(v);
    else if (k == "--max-rate") AOpt.MaxRate = std::strtol(v, nullptr, 10);
    else if (k == "--cases") {
      const std::string cases = std::string(",") + v + ",";
      AOpt.Throughput = cases.find(",throughput,") != std::string::npos;
      AOpt.Sustained = cases.find(",sustained,") != std::string::npos;
      AOpt.Worst = cases.find(",worst,") != std::string::npos;
      AOpt.Log = cases.find(",log,") != std::string::npos;
    } else return false;
  }
  return argc % 2 == 1 && AOpt.Count > 0 && AOpt.MaxSendSeconds > 0 && AOpt.Readers > 0 &&
         AOpt.WorstCount > 0 && AOpt.SustainedCount > 0 && AOpt.MaxLossPct > 0 &&
         !AOpt.RecvBufs.empty() && AOpt.MaxRate >= kFirstRate &&
         (AOpt.Throughput || AOpt.Sustained || AOpt.Worst || AOpt.Log);
}

long CountFor(const TOptions& AOpt, long ARate) {
  return ARate > 0 ? std::min(AOpt.Count, ARate * AOpt.MaxSendSeconds) : AOpt.Count;
}

std::string Num(double AValue, int ADecimals) {
  if (AValue < 0) return "-";
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", ADecimals, AValue);
  return buf;
}

std::string RateText(long ARate) { return ARate > 0 ? std::to_string(ARate) : "max"; }

void PrintHeader() {
  printf("| program | clients | rate/s | sent | sent/s | dlv min | dlv avg | loss %% | "
         "p50 ms | p99 ms | CPU s | CPU us/trap | vs snmptrapd | peak MiB | RSS MiB | "
         "logs/trap | closed | reader %% |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
}

// ATrapdCpu: the daemon's CPU us/trap at the same rate, for the ratio.
void PrintRow(const TResult& AR, double ATrapdCpu) {
  const bool ours = AR.Who == "orvtrap";
  std::string ratio = ours && ATrapdCpu > 0 ? Num(AR.CpuUsPerTrap / ATrapdCpu, 2) : "-";
  printf("| %s | %s | %s | %ld | %s | %ld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
         AR.Who.c_str(), ours ? std::to_string(AR.Clients).c_str() : "-", RateText(AR.Rate).c_str(),
         AR.Sent, Num(AR.SendRate, 0).c_str(), AR.MinDelivered, Num(AR.AvgDelivered, 1).c_str(),
         Num(AR.LossPct, 2).c_str(), Num(AR.P50Ms, 2).c_str(), Num(AR.P99Ms, 2).c_str(),
         Num(AR.CpuSec, 2).c_str(), Num(AR.CpuUsPerTrap, 0).c_str(), ratio.c_str(),
         Num(AR.PeakMiB, 1).c_str(), Num(AR.RssMiB, 1).c_str(), Num(AR.LogsPerTrap, 1).c_str(),
         ours ? std::to_string(AR.ClientsClosed).c_str() : "-", Num(AR.ReaderPct, 0).c_str());
  fflush(stdout);
}

std::string BufText(long AAsked, long AKernel) {
  const std::string kernel = AKernel > 0 ? std::to_string(AKernel) : "?";
  return (AAsked > 0 ? std::to_string(AAsked) : "default") + " (" + kernel + ")";
}

void PrintSustained(const std::vector<TSustainedRow>& ARows, long ACount, double ALossPct) {
  printf("\nSustained: the highest rate with less than %.2g %% loss (client with fewest) over "
         "%ld traps; the lowest rate above it that lost more\n\n", ALossPct, ACount);
  printf("| program | clients | receive buffer asked (kernel) | sustained rate/s | loss %% | "
         "p50 ms | p99 ms | CPU us/trap | failed at rate/s | loss %% there | points |\n");
  printf("|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const TSustainedRow& row : ARows) {
    const TSustained& f = row.Found;
    const TResult& r = f.AtRate;
    const bool found = f.Rate > 0;
    printf("| %s | %s | %s | %s%s | %s | %s | %s | %s | %s | %s | %d |\n", row.Who.c_str(),
           row.Who == "orvtrap" ? std::to_string(row.Clients).c_str() : "-",
           BufText(row.RecvBufAsked, row.RecvBuf).c_str(), f.Capped ? ">= " : "",
           found ? std::to_string(f.Rate).c_str() : "none", found ? Num(WorstLossPct(r), 3).c_str() : "-",
           found ? Num(r.P50Ms, 2).c_str() : "-", found ? Num(r.P99Ms, 2).c_str() : "-",
           found ? Num(r.CpuUsPerTrap, 0).c_str() : "-",
           f.FailedRate ? std::to_string(f.FailedRate).c_str() : "-", Num(f.FailedLossPct, 2).c_str(),
           f.Points);
  }
}

void PrintWorst(const std::vector<TWorstResult>& AResults) {
  printf("\n| datagram | bytes | bindings | sent | cut | too large | next trap delivered | "
         "CPU ms/datagram | p50 ms | max ms |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const TWorstResult& r : AResults)
    printf("| %s | %zu | %d | %ld | %ld | %ld | %ld | %s | %s | %s |\n", r.Name.c_str(), r.Bytes,
           r.Bindings, r.Sent, r.Cut, r.TooLarge, r.Delivered, Num(r.CpuMsPerDatagram, 2).c_str(),
           Num(r.P50Ms, 2).c_str(), Num(r.MaxMs, 2).c_str());
  printf("\n");
}

void Progress(const TResult& AR) {
  fprintf(stderr, "  %s clients=%d rate=%s: sent %ld, delivered avg %.1f (loss %.1f%%), %.0f/s\n",
          AR.Who.c_str(), AR.Clients, RateText(AR.Rate).c_str(), AR.Sent, AR.AvgDelivered,
          AR.LossPct, AR.DeliveredPerSec);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  if (!ParseOptions(argc, argv, opt)) {
    fprintf(stderr, "usage: trapbench [--count N] [--max-send-seconds S] [--clients 1,10,100] "
                    "[--rates 2000,10000] [--idle SECONDS] [--readers K] "
                    "[--cases throughput,sustained,worst,log] [--worst-count W] "
                    "[--sustained-count M] [--loss PCT] [--recv-bufs 0,4194304] [--max-rate R]\n");
    return 2;
  }
  if (!EnterBenchNamespace("trapbench")) return 1;

  TBench bench(ProgramDir());
  fprintf(stderr, "trapbench: folder %s\n", bench.Dir.c_str());
  double idleCpu = 0, rss0 = -1, rssEnd = -1;
  int stopCode = -1;
  std::vector<TResult> results;
  std::vector<TSustainedRow> sustained;
  std::map<long, long> knownGood;  // clients (0: the daemon) -> rate found with the default buffer
  std::vector<TWorstResult> worst;
  auto search = [&](const std::string& AWho, int AClients, long ABuf, long AKernelBuf,
                    const TRunPoint& ARun) {
    const long known = ABuf > 0 ? knownGood[AClients] : 0;
    TSustainedRow row{AWho, AClients, ABuf, AKernelBuf,
                      FindSustained(ARun, opt.SustainedCount, opt.MaxLossPct, kFirstRate,
                                    opt.MaxRate, known)};
    if (ABuf <= 0) knownGood[AClients] = row.Found.Rate;
    sustained.push_back(row);
  };
  auto traced = [](TResult ARes) {
    Progress(ARes);
    return ARes;
  };

  for (size_t b = 0; b < opt.RecvBufs.size(); ++b) {
    const long buf = opt.RecvBufs[b];
    const bool first = b == 0;
    if (!first && !opt.Sustained) break;
    if (!bench.StartGateway(buf)) return 1;
    const long kernelBuf = bench.GatewayRecvBuf();
    fprintf(stderr, "gateway, receive buffer %s\n", BufText(buf, kernelBuf).c_str());
    if (first) rss0 = VmMiB(bench.GatewayPid(), "VmRSS");
    if (first && opt.Throughput) {
      fprintf(stderr, "idle: %d s with no traffic...\n", opt.IdleSeconds);
      idleCpu = bench.Idle(opt.IdleSeconds);
    }
    for (long n : (opt.Throughput || opt.Sustained) ? opt.Clients : std::vector<long>()) {
      TClients clients;
      fprintf(stderr, "%ld client(s)...\n", n);
      if (!bench.Subscribe(clients, int(n), opt.Readers)) {
        fprintf(stderr, "  the subscribed clients did not all receive a trap; skipped\n");
        continue;
      }
      if (first && opt.Throughput)
        for (long rate : opt.Rates)
          results.push_back(traced(bench.GatewayCase(clients, rate, CountFor(opt, rate))));
      if (opt.Sustained)
        search("orvtrap", int(n), buf, kernelBuf, [&](long ARate, long ACount) {
          return traced(bench.GatewayCase(clients, ARate, ACount));
        });
    }
    if (first && opt.Worst) {
      TClients clients;
      fprintf(stderr, "worst-case datagrams...\n");
      if (bench.Subscribe(clients, 1, 1)) {
        for (const TWorstDatagram& d : WorstDatagrams()) {
          worst.push_back(bench.WorstCase(clients, d, opt.WorstCount));
          fprintf(stderr, "  %s: %.2f ms CPU per datagram\n", d.Name.c_str(),
                  worst.back().CpuMsPerDatagram);
        }
      }
    }
    if (first) rssEnd = VmMiB(bench.GatewayPid(), "VmRSS");
    const int code = bench.StopGateway();
    if (first) stopCode = code;
  }

  std::vector<TLogResult> logCases;
  if (opt.Log) {
    fprintf(stderr, "log cases...\n");
    const std::string fifo = bench.Dir + "/stdout.fifo";
    TStdoutReader reader(fifo);
    if (reader.Ready() && bench.StartGateway(0, fifo)) {
      {
        TClients two;
        if (bench.Subscribe(two, 2, 2)) {
          logCases.push_back(StdoutPauseCase(bench, two, reader, 5000, 20000, 3000));
          // Long enough for the lines to pass the queue's bound.
          logCases.push_back(StdoutPauseCase(bench, two, reader, 5000, 60000, 10000));
        }
      }
      {
        TClients ten;
        if (bench.Subscribe(ten, 10, opt.Readers))
          for (bool remove : {false, true})
            logCases.push_back(LogFileCase(bench, ten, 10000, 30000, off_t(1) << 30, remove));
      }
      for (const TLogResult& r : logCases) Progress(r.Run);
      bench.StopGateway();
    }
  }

  std::map<long, double> trapdCpu;
  for (size_t b = 0; b < opt.RecvBufs.size() && (opt.Throughput || opt.Sustained); ++b) {
    const long buf = opt.RecvBufs[b];
    const bool first = b == 0;
    if (!first && !opt.Sustained) break;
    fprintf(stderr, "snmptrapd...\n");
    if (!bench.StartTrapd(buf)) continue;
    const long kernelBuf = bench.TrapdRecvBuf();
    fprintf(stderr, "snmptrapd, receive buffer %s\n", BufText(buf, kernelBuf).c_str());
    if (first && opt.Throughput)
      for (long rate : opt.Rates) {
        results.push_back(traced(bench.TrapdCase(rate, CountFor(opt, rate))));
        trapdCpu[rate] = results.back().CpuUsPerTrap;
      }
    if (opt.Sustained)
      search("snmptrapd", 0, buf, kernelBuf,
             [&](long ARate, long ACount) { return traced(bench.TrapdCase(ARate, ACount)); });
    bench.StopTrapd();
  }

  char date[64];
  time_t now = time(nullptr);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M", localtime(&now));
  utsname uts{};
  uname(&uts);
  std::string rmem = ReadFile("/proc/sys/net/core/rmem_default");
  rmem = rmem.substr(0, rmem.find('\n'));
  printf("\nTrap benchmark, %s, %u cores (nproc), %s %s, net.core.rmem_default %s, "
         "%d client reading thread(s)\n", date, std::thread::hardware_concurrency(), uts.sysname,
         uts.release, rmem.c_str(), opt.Readers);
  if (opt.Sustained) PrintSustained(sustained, opt.SustainedCount, opt.MaxLossPct);
  if (opt.Throughput) {
    printf("\nFixed rates, default receive buffer:\n\n");
    PrintHeader();
    for (const TResult& r : results) PrintRow(r, r.Who == "orvtrap" ? trapdCpu[r.Rate] : 0);
    printf("\nIdle: gateway CPU %.2f s over %d s (%.1f %% of one core), no client, no trap.\n",
           idleCpu, opt.IdleSeconds, 100.0 * idleCpu / opt.IdleSeconds);
  }
  if (opt.Worst) PrintWorst(worst);
  if (opt.Log) PrintLogCases(logCases);
  printf("Gateway resident memory (default buffer): %.1f MiB after start, %.1f MiB after its "
         "last case; stop exit code %d.\n", rss0, rssEnd, stopCode);
  return 0;
}
