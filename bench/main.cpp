// trapbench: the gateway's trap throughput, latency and cost against the
// standard trap daemon, on loopback inside a network namespace of its own.
//
//   trapbench [--count N] [--max-send-seconds S] [--clients 1,10,100]
//             [--rates 500,2000,10000,50000,0] [--idle SECONDS] [--readers K]
//             [--cases throughput,worst,log] [--worst-count W]
//
// Rate 0 is flat out. A case sends N traps, fewer when N at its rate would
// take longer than S seconds. K threads read the clients (default 4). The
// worst cases send each worst-case datagram W times (default 20), each
// followed by one trap, to one client. The log cases run a gateway whose
// standard output is a FIFO read by the tool: two clients take 5000 traps/s
// while it is unread for 3 s, then for 10 s; then ten clients take 10000
// traps/s with a log file of 1 GiB of written blocks, kept, then deleted. Needs root (a network
// namespace; UDP port 162).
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

#include "Cases.h"
#include "LogCases.h"
#include "Net.h"
#include "BenchProc.h"

using namespace bench;

namespace {

struct TOptions {
  long Count = 20000;
  long MaxSendSeconds = 8;
  std::vector<long> Clients{1, 10, 100};
  std::vector<long> Rates{500, 2000, 10000, 50000, 0};
  int IdleSeconds = 30;
  int Readers = 4;
  bool Throughput = true;  // idle, client groups and the daemon
  bool Worst = true;
  bool Log = true;  // the paused standard output and the deleted log file
  long WorstCount = 20;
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
    else if (k == "--cases") {
      const std::string cases = std::string(",") + v + ",";
      AOpt.Throughput = cases.find(",throughput,") != std::string::npos;
      AOpt.Worst = cases.find(",worst,") != std::string::npos;
      AOpt.Log = cases.find(",log,") != std::string::npos;
    } else return false;
  }
  return argc % 2 == 1 && AOpt.Count > 0 && AOpt.MaxSendSeconds > 0 && AOpt.Readers > 0 &&
         AOpt.WorstCount > 0 && (AOpt.Throughput || AOpt.Worst || AOpt.Log);
}

long CountFor(const TOptions& AOpt, long ARate) {
  return ARate > 0 ? std::min(AOpt.Count, ARate * AOpt.MaxSendSeconds) : AOpt.Count;
}

std::string BinDir() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, n);
  return p.substr(0, p.rfind('/'));
}

std::string Num(double AValue, int ADecimals) {
  if (AValue < 0) return "-";
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", ADecimals, AValue);
  return buf;
}

std::string RateText(long ARate) { return ARate > 0 ? std::to_string(ARate) : "max"; }

void PrintHeader() {
  printf("| program | clients | rate/s | sent | sent/s | dlv min | dlv avg | loss %% | dlv/s | "
         "vs snmptrapd | p50 ms | p99 ms | CPU s | CPU us/trap | peak MiB | RSS MiB | "
         "logs/trap | closed | reader %% |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
}

void PrintRow(const TResult& AR, double ATrapdRate) {
  const bool ours = AR.Who == "orvtrap";
  std::string ratio = ours && ATrapdRate > 0 ? Num(AR.DeliveredPerSec / ATrapdRate, 2) : "-";
  printf("| %s | %s | %s | %ld | %s | %ld | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
         AR.Who.c_str(), ours ? std::to_string(AR.Clients).c_str() : "-", RateText(AR.Rate).c_str(),
         AR.Sent, Num(AR.SendRate, 0).c_str(), AR.MinDelivered, Num(AR.AvgDelivered, 1).c_str(),
         Num(AR.LossPct, 1).c_str(), Num(AR.DeliveredPerSec, 0).c_str(), ratio.c_str(),
         Num(AR.P50Ms, 2).c_str(), Num(AR.P99Ms, 2).c_str(), Num(AR.CpuSec, 2).c_str(),
         Num(AR.CpuUsPerTrap, 0).c_str(), Num(AR.PeakMiB, 1).c_str(), Num(AR.RssMiB, 1).c_str(),
         Num(AR.LogsPerTrap, 1).c_str(), ours ? std::to_string(AR.ClientsClosed).c_str() : "-", Num(AR.ReaderPct, 0).c_str());
  fflush(stdout);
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
                    "[--rates 500,2000,10000,50000,0] [--idle SECONDS] [--readers K] "
                    "[--cases throughput,worst,log] [--worst-count W]\n");
    return 2;
  }
  std::string why = orvtest::EnterNetworkNamespace();
  if (!why.empty()) {
    fprintf(stderr, "trapbench needs a network namespace of its own (run as root): %s\n", why.c_str());
    return 1;
  }

  TBench bench(BinDir());
  fprintf(stderr, "trapbench: folder %s\n", bench.Dir.c_str());
  if ((opt.Throughput || opt.Worst) && !bench.StartGateway()) return 1;
  const double rss0 = VmMiB(bench.GatewayPid(), "VmRSS");
  double idleCpu = 0;
  std::vector<TResult> results;
  if (opt.Throughput) {
    fprintf(stderr, "idle: %d s with no traffic...\n", opt.IdleSeconds);
    idleCpu = bench.Idle(opt.IdleSeconds);
    for (long n : opt.Clients) {
      TClients clients;
      fprintf(stderr, "%ld client(s)...\n", n);
      if (!bench.Subscribe(clients, int(n), opt.Readers)) {
        fprintf(stderr, "  the subscribed clients did not all receive a trap; skipped\n");
        continue;
      }
      for (long rate : opt.Rates) {
        results.push_back(bench.GatewayCase(clients, rate, CountFor(opt, rate)));
        Progress(results.back());
      }
    }
  }
  std::vector<TWorstResult> worst;
  if (opt.Worst) {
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
  const double rssEnd = VmMiB(bench.GatewayPid(), "VmRSS");
  const int stopCode = bench.StopGateway();

  std::vector<TLogResult> logCases;
  if (opt.Log) {
    fprintf(stderr, "log cases...\n");
    const std::string fifo = bench.Dir + "/stdout.fifo";
    TStdoutReader reader(fifo);
    if (reader.Ready() && bench.StartGateway(fifo)) {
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

  std::map<long, double> trapdRate;
  if (opt.Throughput) {
    fprintf(stderr, "snmptrapd...\n");
    if (bench.StartTrapd()) {
      for (long rate : opt.Rates) {
        results.push_back(bench.TrapdCase(rate, CountFor(opt, rate)));
        trapdRate[rate] = results.back().DeliveredPerSec;
        Progress(results.back());
      }
      bench.StopTrapd();
    }
  }

  char date[64];
  time_t now = time(nullptr);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M", localtime(&now));
  utsname uts{};
  uname(&uts);
  std::string rmem = ReadFile("/proc/sys/net/core/rmem_default");
  rmem = rmem.substr(0, rmem.find('\n'));
  printf("\nTrap benchmark, %s, %u cores (nproc), %s %s, net.core.rmem_default %s, "
         "%d client reading thread(s)\n\n", date, std::thread::hardware_concurrency(), uts.sysname,
         uts.release, rmem.c_str(), opt.Readers);
  if (opt.Throughput) {
    PrintHeader();
    for (const TResult& r : results) PrintRow(r, r.Who == "orvtrap" ? trapdRate[r.Rate] : 0);
    printf("\nIdle: gateway CPU %.2f s over %d s (%.1f %% of one core), no client, no trap.\n",
           idleCpu, opt.IdleSeconds, 100.0 * idleCpu / opt.IdleSeconds);
  }
  if (opt.Worst) PrintWorst(worst);
  if (opt.Log) PrintLogCases(logCases);
  printf("Gateway resident memory: %.1f MiB after start, %.1f MiB after the last case; "
         "stop exit code %d.\n", rss0, rssEnd, stopCode);
  return 0;
}
