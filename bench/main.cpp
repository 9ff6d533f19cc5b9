// trapbench: the gateway's trap throughput, latency and cost against the
// standard trap daemon, on loopback inside a network namespace of its own.
//
//   trapbench [--count N] [--max-send-seconds S] [--clients 1,10,100]
//             [--rates 2000,10000] [--idle SECONDS] [--readers K]
//             [--cases throughput,sustained,v3,worst,log] [--worst-count W]
//             [--sustained-count M] [--loss PCT] [--recv-bufs 0,4194304]
//             [--max-rate R] [--repeat T] [--v3-users 1,1000,10000] [--v3-rate V]
//
// Every point runs T times (default 3) and the tables give the median and
// the range. The programs compared take turns point by point: the gateway
// with the first client count, the daemon (Debian's snmptrapd) and the
// daemon with the hosts files (/etc/hosts.allow, hosts.deny) hidden from it.
// A fixed-rate case sends N traps at its rate, fewer when N would take
// longer than S seconds (so does a point of the sustained search). The
// sustained search finds, for each receive buffer (0: the system's
// default), the highest rate with less than PCT % loss over M traps, up to
// R per second. K threads read the clients (default 4). The SNMPv3 cases
// subscribe 1, 1 000 and 10 000 users (authPriv, SHA and AES) and send as
// the one that sorts last, at V per second (default 2000) and in a
// sustained search, the gateway and the daemon given the same users in
// turn. The worst cases send each worst-case datagram W times (default 20),
// each followed by one trap, to one client. The log cases run a gateway
// whose standard output is a FIFO read by the tool: two clients take 5000
// traps/s while it is unread for 3 s, then for 10 s; then ten clients take
// 10000 traps/s with a log file of 1 GiB of written blocks, kept, then
// deleted. Needs root (a network namespace; UDP port 162).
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
#include "Report.h"
#include "Sustained.h"
#include "Trapd.h"
#include "V3Trap.h"

using namespace bench;

namespace {

struct TOptions {
  long Count = 100000;
  long MaxSendSeconds = 10;
  std::vector<long> Clients{1, 10, 100};
  std::vector<long> Rates{2000, 10000};
  int IdleSeconds = 30;
  int Readers = 4;
  bool Throughput = true;  // idle and the fixed rates
  bool Sustained = true;   // the sustained rates
  bool V3 = true;          // SNMPv3 with many users
  bool Worst = true;
  bool Log = true;  // the paused standard output and the deleted log file
  long WorstCount = 20;
  long SustainedCount = 100000;
  double MaxLossPct = 0.1;
  std::vector<long> RecvBufs{0, 4194304};
  long MaxRate = 200000;
  int Repeat = 3;
  std::vector<long> V3Users{1, 1000, 10000};
  long V3Rate = 2000;
};

// Where the search for a sustained rate starts its probes.
const long kFirstRate = 1000;
// The daemons' ports (the gateway has 162).
const int kTrapdPort = 10162, kBareTrapdPort = 10163, kV3TrapdPort = 10164;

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
    else if (k == "--repeat") AOpt.Repeat = std::atoi(v);
    else if (k == "--v3-users") AOpt.V3Users = List(v);
    else if (k == "--v3-rate") AOpt.V3Rate = std::strtol(v, nullptr, 10);
    else if (k == "--cases") {
      const std::string cases = std::string(",") + v + ",";
      AOpt.Throughput = cases.find(",throughput,") != std::string::npos;
      AOpt.Sustained = cases.find(",sustained,") != std::string::npos;
      AOpt.V3 = cases.find(",v3,") != std::string::npos;
      AOpt.Worst = cases.find(",worst,") != std::string::npos;
      AOpt.Log = cases.find(",log,") != std::string::npos;
    } else return false;
  }
  return argc % 2 == 1 && AOpt.Count > 0 && AOpt.MaxSendSeconds > 0 && AOpt.Readers > 0 &&
         AOpt.WorstCount > 0 && AOpt.SustainedCount > 0 && AOpt.MaxLossPct > 0 &&
         !AOpt.RecvBufs.empty() && AOpt.MaxRate >= kFirstRate && AOpt.Repeat > 0 &&
         AOpt.V3Rate > 0 && !AOpt.Clients.empty() &&
         (AOpt.Throughput || AOpt.Sustained || AOpt.V3 || AOpt.Worst || AOpt.Log);
}

long CountFor(const TOptions& AOpt, long ARate) {
  return ARate > 0 ? std::min(AOpt.Count, ARate * AOpt.MaxSendSeconds) : AOpt.Count;
}

// A program as the tables name it, with what runs one point on it.
struct TSubject {
  std::string Who;
  std::string Load;
  TRunPoint Run;
};

TResult Traced(TResult AResult) {
  Progress(AResult);
  return AResult;
}

// Each rate's points, every subject's in turn, AOpt.Repeat times.
void FixedInTurns(const std::vector<TSubject>& ASubjects, const std::vector<long>& ARates,
                  const TOptions& AOpt, std::vector<TFixedRow>& ARows) {
  for (long rate : ARates) {
    const size_t first = ARows.size();
    for (const TSubject& s : ASubjects) ARows.push_back({s.Who, s.Load, rate, {}});
    for (int rep = 0; rep < AOpt.Repeat; ++rep)
      for (size_t i = 0; i < ASubjects.size(); ++i)
        ARows[first + i].Runs.push_back(Traced(ASubjects[i].Run(rate, CountFor(AOpt, rate))));
  }
}

// The subjects' sustained searches, their points in turn, AOpt.Repeat
// times. AKnown: the median rate each subject (by who and load) reached
// with the default buffer, where a larger buffer's search starts; ABufs:
// each subject's receive buffer as the kernel sized it.
void SustainedInTurns(const std::vector<TSubject>& ASubjects, long ABuf,
                      const std::vector<long>& ABufs, const TOptions& AOpt,
                      std::map<std::string, long>& AKnown, std::vector<TSustainedRow>& ARows) {
  std::vector<TRunPoint> runs;
  std::vector<TSearch> searches;
  const size_t first = ARows.size();
  for (size_t i = 0; i < ASubjects.size(); ++i) {
    const TSubject& s = ASubjects[i];
    ARows.push_back({s.Who, s.Load, ABuf, ABufs[i], {}});
    runs.push_back([&s](long ARate, long ACount) { return Traced(s.Run(ARate, ACount)); });
    TSearch search;
    search.Count = AOpt.SustainedCount;
    search.MaxSeconds = AOpt.MaxSendSeconds;
    search.MaxLossPct = AOpt.MaxLossPct;
    search.First = kFirstRate;
    search.Max = AOpt.MaxRate;
    search.KnownGood = ABuf > 0 ? AKnown[s.Who + "/" + s.Load] : 0;
    searches.push_back(search);
  }
  for (int rep = 0; rep < AOpt.Repeat; ++rep) {
    fprintf(stderr, "sustained search, repetition %d of %d\n", rep + 1, AOpt.Repeat);
    const std::vector<TSustained> found = SearchInTurns(runs, searches);
    for (size_t i = 0; i < found.size(); ++i) ARows[first + i].Runs.push_back(found[i]);
  }
  if (ABuf <= 0)
    for (size_t i = first; i < ARows.size(); ++i) {
      std::vector<double> rates;
      for (const TSustained& f : ARows[i].Runs) rates.push_back(f.Rate > 0 ? double(f.Rate) : -1);
      AKnown[ARows[i].Who + "/" + ARows[i].Load] = long(std::max(0.0, Spread(rates).Median));
    }
}

struct TTables {
  std::vector<TFixedRow> Fixed, V3Fixed;
  std::vector<TSustainedRow> Sustained, V3Sustained;
  std::vector<TWorstResult> Worst;
  std::vector<TLogResult> Log;
  std::map<std::string, long> Known;  // see SustainedInTurns
  double IdleCpu = 0, Rss0 = -1, RssEnd = -1;
  int StopCode = -1;
};

// SNMPv1: for each receive buffer, the gateway with each client count and,
// beside the first, the two daemons; then the worst-case datagrams.
bool V1Cases(TBench& ABench, const TOptions& AOpt, TTables& AT) {
  TTrapd trapd("snmptrapd", ABench.Dir + "/trapd", ABench.Dir + "/mibs", kTrapdPort);
  TTrapd bare("snmptrapd, no hosts files", ABench.Dir + "/trapd-bare", ABench.Dir + "/mibs",
              kBareTrapdPort);
  for (size_t b = 0; b < AOpt.RecvBufs.size(); ++b) {
    const long buf = AOpt.RecvBufs[b];
    const bool first = b == 0;
    if (!first && !AOpt.Sustained) break;
    if (!ABench.StartGateway(buf)) return false;
    const long kernelBuf = ABench.GatewayRecvBuf();
    fprintf(stderr, "receive buffer %ld (kernel: %ld)\n", buf, kernelBuf);
    if (first) AT.Rss0 = VmMiB(ABench.GatewayPid(), "VmRSS");
    if (first && AOpt.Throughput) {
      fprintf(stderr, "idle: %d s with no traffic...\n", AOpt.IdleSeconds);
      AT.IdleCpu = ABench.Idle(AOpt.IdleSeconds);
    }
    std::vector<TSubject> daemons;
    std::vector<long> daemonBufs;
    if ((first && AOpt.Throughput) || AOpt.Sustained)
      for (auto [d, hide] : {std::make_pair(&trapd, false), std::make_pair(&bare, true)})
        if (d->Start({buf, hide, ""})) {
          daemons.push_back({d->Who, "-", [d](long ARate, long ACount) { return d->Case(ARate, ACount); }});
          daemonBufs.push_back(d->RecvBuf());
        }
    for (long n : (AOpt.Throughput || AOpt.Sustained) ? AOpt.Clients : std::vector<long>()) {
      TClients clients;
      fprintf(stderr, "%ld client(s)...\n", n);
      if (!ABench.Subscribe(clients, int(n), AOpt.Readers)) {
        fprintf(stderr, "  the subscribed clients did not all receive a trap; skipped\n");
        continue;
      }
      std::vector<TSubject> subjects{{"orvtrap", std::to_string(n), [&](long ARate, long ACount) {
                                        return ABench.GatewayCase(clients, ARate, ACount);
                                      }}};
      std::vector<long> bufs{kernelBuf};
      if (n == AOpt.Clients.front()) {
        subjects.insert(subjects.end(), daemons.begin(), daemons.end());
        bufs.insert(bufs.end(), daemonBufs.begin(), daemonBufs.end());
      }
      if (first && AOpt.Throughput) FixedInTurns(subjects, AOpt.Rates, AOpt, AT.Fixed);
      if (AOpt.Sustained) SustainedInTurns(subjects, buf, bufs, AOpt, AT.Known, AT.Sustained);
    }
    trapd.Stop();
    bare.Stop();
    if (first && AOpt.Worst) {
      TClients clients;
      fprintf(stderr, "worst-case datagrams...\n");
      if (ABench.Subscribe(clients, 1, 1))
        for (const TWorstDatagram& d : WorstDatagrams()) {
          AT.Worst.push_back(ABench.WorstCase(clients, d, AOpt.WorstCount));
          fprintf(stderr, "  %s: %.2f ms CPU per datagram\n", d.Name.c_str(),
                  AT.Worst.back().CpuMsPerDatagram);
        }
    }
    if (first) AT.RssEnd = VmMiB(ABench.GatewayPid(), "VmRSS");
    const int code = ABench.StopGateway();
    if (first) AT.StopCode = code;
  }
  return true;
}

// SNMPv3: a gateway of its own whose one client subscribes the users, and
// the daemon given the same users, in turn at each count of users.
bool V3Cases(TBench& ABench, const TOptions& AOpt, TTables& AT) {
  if (!ABench.StartGateway(0)) return false;
  TClients clients;
  if (!ABench.Subscribe(clients, 1, 1)) return false;
  TTrapd trapd("snmptrapd", ABench.Dir + "/trapd-v3", ABench.Dir + "/mibs", kV3TrapdPort);
  const std::string user = " SHA -m " + V3MasterKeyHex(kV3AuthPass) + " AES -m " +
                           V3MasterKeyHex(kV3PrivPass) + "\n";
  std::string conf;  // a createUser line for each user
  int have = 0;
  for (long users : AOpt.V3Users) {
    fprintf(stderr, "SNMPv3, %ld users...\n", users);
    if (users > have &&
        !ABench.AddAll(clients, 5, "user", have, int(users), V3UserElement,
                       "assigned to SNMP user '" + V3UserName(int(users) - 1) + ":"))
      return false;
    for (; have < users; ++have)
      conf += "createUser -e " + V3EngineIdHex() + " " + V3UserName(have) + user;
    if (!trapd.Start({0, false, conf})) return false;
    TV3TrapDatagram trap(V3UserName(have - 1));
    const std::string load = std::to_string(users);
    const std::vector<TSubject> subjects{
        {"orvtrap", load,
         [&](long ARate, long ACount) { return ABench.GatewayCase(clients, ARate, ACount, {}, &trap); }},
        {"snmptrapd", load, [&](long ARate, long ACount) { return trapd.Case(ARate, ACount, &trap); }}};
    FixedInTurns(subjects, {AOpt.V3Rate}, AOpt, AT.V3Fixed);
    SustainedInTurns(subjects, 0, {ABench.GatewayRecvBuf(), trapd.RecvBuf()}, AOpt, AT.Known,
                     AT.V3Sustained);
    trapd.Stop();
  }
  return ABench.StopGateway() == 0;
}

void LogCases(TBench& ABench, const TOptions& AOpt, TTables& AT) {
  fprintf(stderr, "log cases...\n");
  const std::string fifo = ABench.Dir + "/stdout.fifo";
  TStdoutReader reader(fifo);
  if (!reader.Ready() || !ABench.StartGateway(0, fifo)) return;
  {
    TClients two;
    if (ABench.Subscribe(two, 2, 2)) {
      AT.Log.push_back(StdoutPauseCase(ABench, two, reader, 5000, 20000, 3000));
      // Long enough for the lines to pass the queue's bound.
      AT.Log.push_back(StdoutPauseCase(ABench, two, reader, 5000, 60000, 10000));
    }
  }
  {
    TClients ten;
    if (ABench.Subscribe(ten, 10, AOpt.Readers))
      for (bool remove : {false, true})
        AT.Log.push_back(LogFileCase(ABench, ten, 10000, 30000, off_t(1) << 30, remove));
  }
  for (const TLogResult& r : AT.Log) Progress(r.Run);
  ABench.StopGateway();
}

void Print(const TOptions& AOpt, const TTables& AT) {
  char date[64];
  time_t now = time(nullptr);
  strftime(date, sizeof date, "%Y-%m-%d %H:%M", localtime(&now));
  utsname uts{};
  uname(&uts);
  std::string rmem = ReadFile("/proc/sys/net/core/rmem_default");
  rmem = rmem.substr(0, rmem.find('\n'));
  printf("\nTrap benchmark, %s, %u cores (nproc), %s %s, net.core.rmem_default %s, "
         "%d client reading thread(s), each point %d times (median, and the range in brackets); "
         "%s\n", date, std::thread::hardware_concurrency(), uts.sysname, uts.release, rmem.c_str(),
         AOpt.Readers, AOpt.Repeat, HostsFilesNote().c_str());
  if (!AT.Sustained.empty()) {
    printf("\nSustained: the highest rate with less than %.2g %% loss (client with fewest) over "
           "%ld traps (at most %ld s of them); the lowest rate above it that lost more\n\n",
           AOpt.MaxLossPct, AOpt.SustainedCount, AOpt.MaxSendSeconds);
    PrintSustained(AT.Sustained, "clients");
  }
  if (!AT.Fixed.empty()) {
    printf("\nFixed rates, default receive buffer:\n\n");
    PrintFixed(AT.Fixed, "clients");
    printf("\nIdle: gateway CPU %.2f s over %d s (%.1f %% of one core), no client, no trap.\n",
           AT.IdleCpu, AOpt.IdleSeconds, 100.0 * AT.IdleCpu / AOpt.IdleSeconds);
  }
  if (!AT.V3Fixed.empty()) {
    printf("\nSNMPv3 (authPriv, SHA and AES), one client, the trap's user the one that sorts "
           "last, default receive buffer:\n\n");
    PrintFixed(AT.V3Fixed, "users");
  }
  if (!AT.V3Sustained.empty()) {
    printf("\n");
    PrintSustained(AT.V3Sustained, "users");
  }
  if (!AT.Worst.empty()) {
    printf("\n");
    PrintWorst(AT.Worst);
  }
  if (!AT.Log.empty()) {
    printf("\n");
    PrintLogCases(AT.Log);
  }
  if (AT.Rss0 >= 0)
    printf("\nGateway resident memory (default buffer): %.1f MiB after start, %.1f MiB after its "
           "last case; stop exit code %d.\n", AT.Rss0, AT.RssEnd, AT.StopCode);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  if (!ParseOptions(argc, argv, opt)) {
    fprintf(stderr, "usage: trapbench [--count N] [--max-send-seconds S] [--clients 1,10,100] "
                    "[--rates 2000,10000] [--idle SECONDS] [--readers K] "
                    "[--cases throughput,sustained,v3,worst,log] [--worst-count W] "
                    "[--sustained-count M] [--loss PCT] [--recv-bufs 0,4194304] [--max-rate R] "
                    "[--repeat T] [--v3-users 1,1000,10000] [--v3-rate V]\n");
    return 2;
  }
  if (!EnterBenchNamespace("trapbench")) return 1;

  TBench bench(ProgramDir());
  fprintf(stderr, "trapbench: folder %s\n", bench.Dir.c_str());
  TTables tables;
  bool ok = true;
  if (opt.Throughput || opt.Sustained || opt.Worst) ok = V1Cases(bench, opt, tables);
  if (ok && opt.V3) ok = V3Cases(bench, opt, tables);
  if (ok && opt.Log) LogCases(bench, opt, tables);
  Print(opt, tables);
  return ok ? 0 : 1;
}
