// keybench: what one client adding thousands of SNMPv3 users costs everyone
// else. The release gateway runs under the service runner in a network
// namespace of its own; one client subscribed to "public" receives SNMPv1
// traps at a steady rate while the adding client sends its commands as fast
// as its connection takes them (it reads what the gateway sends it on a
// thread of its own). Meanwhile another client sends a log text every 2 ms
// and times how long each takes to come back (the echo: a loop that is held
// answers late, so the longest echo bounds the longest hold from above),
// and 0.5 s into the commands a fourth client subscribes a community and
// times its line.
//
//   keybench [--users 1000] [--rate 1000] [--commands 4] [--stop-after S]
//            [--rows none,own,fleet] [--bin DIR]
//
// Rows: no users added (the floor), users with pass phrases of their own,
// users all with one. --stop-after S sends the gateway SIGTERM S seconds
// into the "one each" row and times its exit (the run ends there). --bin:
// the folder of the gateway, its runner and mibs/ (another build, say);
// the program's own folder by default.
// Needs root (a network namespace; UDP port 162). See bench/README.md.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchProc.h"
#include "Cases.h"
#include "FrameClient.h"
#include "Net.h"
#include "Sender.h"

using namespace bench;

namespace {

const int kControlPort = 1242;

struct TOptions {
  int Users = 1000;
  long Rate = 1000;
  int Commands = 4;
  double StopAfter = -1;  // seconds into the "one each" row; -1 none
  std::string Rows = "none,own,fleet";
  std::string Bin;
};

struct TAddResult {
  double AddSec = -1;        // first command sent to the last user's line
  double CommunitySec = -1;  // the other client's community: sent to its line
  double StopSec = -1;       // SIGTERM to the gateway's exit
  int Created = 0;           // users' lines seen
  std::vector<double> EchoMs;  // every echo, sorted
};

double Ms(long long ANs) { return ANs / 1e6; }
double Sec(long long ANs) { return ANs / 1e9; }

// The commands that add AOpt.Users users named APrefix<i>, each with a MAC
// of its own; pass phrases of their own, or one for all.
std::vector<std::string> AddCommands(const TOptions& AOpt, const std::string& APrefix,
                                     bool AShared) {
  std::vector<std::string> commands(AOpt.Commands);
  for (int i = 0; i < AOpt.Users; ++i) {
    char mac[32];
    snprintf(mac, sizeof mac, "02:00:00:%02x:%02x:%02x", (i >> 16) & 255, (i >> 8) & 255, i & 255);
    const std::string pass = AShared ? std::string("fleet-pass") : "pass-" + std::to_string(i);
    std::string& c = commands[size_t(i) * AOpt.Commands / AOpt.Users];
    c += c.empty() ? "{\"cmd\": 5, \"user\": [" : ", ";
    c += "{\"name\": \"" + APrefix + std::to_string(i) + "\", \"mac\": \"" + mac +
         "\", \"auth_type\": 2, \"auth_pass\": \"" + pass + "-a\", \"priv_type\": 2, "
         "\"priv_pass\": \"" + pass + "-p\"}";
  }
  for (std::string& c : commands) c += "]}";
  return commands;
}

// Sends every byte, waiting while the connection takes none; false once it
// has failed (the gateway closed it, or stopped).
bool SendAll(int AFd, const std::string& ABytes) {
  for (size_t at = 0; at < ABytes.size();) {
    const ssize_t n = send(AFd, ABytes.data() + at, ABytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Reads and drops what arrives on AFd until it closes or AStop is set.
void Drain(int AFd, const std::atomic<bool>& AStop) {
  char buf[65536];
  while (!AStop) {
    const ssize_t n = recv(AFd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

// A client that sends a community subscription and waits for its line.
double Community(const std::string& AName) {
  orvtest::FrameClient c;
  if (!c.Connect("127.0.0.1", kControlPort)) return -1;
  const long long start = NowNs();
  c.SendMessage(3, "{\"cmd\": 5, \"user\": [{\"community\": \"" + AName + "\"}]}");
  const std::string line = "' assigned to SNMP community '" + AName + "' [CREATE]";
  for (orvtest::TFrame f; NowNs() - start < 60000000000LL;)
    if (c.ReadFrame(&f, 1000) && f.Body.find(line) != std::string::npos) return Sec(NowNs() - start);
  return -1;
}

// Adds the users: the adding client sends the commands while the echoing
// client times its echoes and counts the users' lines, until the last user's
// line (at most 300 s) and for 2 s at least; a SIGTERM to the gateway
// AStopAfter seconds in, when given, ends it.
TAddResult AddUsers(TBench& AGateway, int AUsers, const std::vector<std::string>& ACommands,
                    const std::string& ACommunity, double AStopAfter) {
  TAddResult r;
  orvtest::FrameClient echoer;
  const int adder = ConnectLoopback(SOCK_STREAM, kControlPort);
  if (adder < 0 || !echoer.Connect("127.0.0.1", kControlPort)) return r;
  timeval tick = {0, 100000};
  setsockopt(adder, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  std::atomic<bool> stop{false};
  std::thread drain(Drain, adder, std::cref(stop));
  const long long start = NowNs();
  std::thread send([&] {
    for (const std::string& c : ACommands)
      if (!SendAll(adder, EncodeMessage(3, c))) break;
  });
  std::thread community;
  if (AUsers > 0)
    community = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      r.CommunitySec = Community(ACommunity);
    });

  const std::string created = "' assigned to SNMP user '";
  long long echoSent = 0;
  std::string echo;
  const long long minEnd = start + 2000000000LL, end = start + 300000000000LL;
  const long long stopAt = AStopAfter >= 0 ? start + (long long)(AStopAfter * 1e9) : -1;
  for (int n = 0; (r.Created < AUsers || NowNs() < minEnd) && NowNs() < end;) {
    if (stopAt > 0 && NowNs() >= stopAt) {
      const long long t0 = NowNs();
      AGateway.StopGateway();
      r.StopSec = Sec(NowNs() - t0);
      break;
    }
    if (echo.empty() || NowNs() - echoSent > 10000000000LL) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      echo = "keybench echo " + std::to_string(++n);
      echoSent = NowNs();
      echoer.SendMessage(0, echo + '\0');
    }
    orvtest::TFrame f;
    if (!echoer.ReadFrame(&f, 100) || f.ID != 0) continue;
    if (f.Body.find(created) != std::string::npos &&
        f.Body.find("' [CREATE]") != std::string::npos && ++r.Created == AUsers)
      r.AddSec = Sec(NowNs() - start);
    if (f.Body.compare(0, echo.size(), echo) == 0 && f.Body.size() == echo.size() + 1) {
      r.EchoMs.push_back(Ms(NowNs() - echoSent));
      echo.clear();
    }
  }
  stop = true;
  shutdown(adder, SHUT_RDWR);
  send.join();
  drain.join();
  if (community.joinable()) community.join();
  close(adder);
  std::sort(r.EchoMs.begin(), r.EchoMs.end());
  return r;
}

// Seconds the gateway's event thread (its first thread after the main one)
// has waited for a processor while runnable (/proc schedstat); -1 unknown.
double LoopWaitSec(pid_t APid) {
  std::error_code ec;
  long first = -1;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(APid) + "/task", ec)) {
    const long tid = atol(task.path().filename().c_str());
    if (tid != APid && (first < 0 || tid < first)) first = tid;
  }
  const std::string stat =
      ReadFile("/proc/" + std::to_string(APid) + "/task/" + std::to_string(first) + "/schedstat");
  unsigned long long run = 0, wait = 0;
  return first > 0 && sscanf(stat.c_str(), "%llu %llu", &run, &wait) == 2 ? wait / 1e9 : -1;
}

double At(const std::vector<double>& ASorted, double AP) {
  return ASorted.empty() ? -1 : ASorted[size_t(AP * (ASorted.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--users")) opt.Users = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--rate")) opt.Rate = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--commands")) opt.Commands = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--stop-after")) opt.StopAfter = atof(argv[i + 1]);
    else if (!strcmp(argv[i], "--rows")) opt.Rows = argv[i + 1];
    else if (!strcmp(argv[i], "--bin")) opt.Bin = argv[i + 1];
    else argc = 0;
  }
  if (argc % 2 == 0 || opt.Users <= 0 || opt.Rate <= 0 || opt.Commands <= 0) {
    fprintf(stderr, "usage: keybench [--users 1000] [--rate 1000] [--commands 4] [--stop-after S] "
                    "[--rows none,own,fleet] [--bin DIR]\n");
    return 2;
  }
  if (!EnterBenchNamespace("keybench")) return 1;
  TBench gateway(opt.Bin.empty() ? ProgramDir() : std::filesystem::absolute(opt.Bin).string());
  TClients subscriber;
  if (!gateway.StartGateway() || !gateway.Subscribe(subscriber, 1, 1)) return 1;

  printf("| pass phrases | users | commands | added in s | traps sent | delivered | kernel drops | "
         "trap p99 ms | trap max ms | echoes | echo p50 ms | echo max ms | community s | "
         "stop s | CPU s | loop wait s |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  const struct {
    const char* Name;
    const char* Row;
    const char* Prefix;
    bool Shared;
    int Users;
  } cases[] = {{"none added", "none", "", false, 0},
               {"one each", "own", "own", false, opt.Users},
               {"one for all", "fleet", "fleet", true, opt.Users}};
  for (const auto& c : cases) {
    if (("," + opt.Rows + ",").find(std::string(",") + c.Row + ",") == std::string::npos) continue;
    const bool stopping = opt.StopAfter >= 0 && c.Users > 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    subscriber.Reset();
    const double cpu0 = CpuSeconds(gateway.GatewayPid());
    const double wait0 = LoopWaitSec(gateway.GatewayPid());
    const long drops0 = UdpReceiveDrops();
    std::atomic<bool> adding{true};
    TSendResult sent;
    // Traps from 0.5 s before the first command until 0.5 s after the last user.
    std::thread traps([&] {
      while (adding) {
        TSendResult part = SendTraps(162, opt.Rate / 2, opt.Rate, 60000);
        if (!sent.FirstNs) sent.FirstNs = part.FirstNs;
        sent.Sent += part.Sent;
        sent.LastNs = part.LastNs;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TAddResult add =
        AddUsers(gateway, c.Users, c.Users ? AddCommands(opt, c.Prefix, c.Shared) : std::vector<std::string>(),
                 std::string("late-") + c.Prefix, stopping ? opt.StopAfter : -1);
    adding = false;
    traps.join();
    TSnapshot snap;
    for (int i = 0; i < 200 && !stopping && snap.MinTraps < sent.Sent; ++i) {  // at most 10 s for the last
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      snap = subscriber.Snapshot(false);
    }
    snap = subscriber.Snapshot(true);
    const std::vector<long long>& l = snap.LatencyNs;
    auto lat = [&](double p) { return l.empty() ? -1.0 : Ms(l[size_t(p * (l.size() - 1))]); };
    const double wait = stopping ? -1.0 : LoopWaitSec(gateway.GatewayPid()) - wait0;
    printf("| %s | %d | %d | %.2f | %ld | %ld | %ld | %.2f | %.2f | %zu | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
           c.Name, stopping ? add.Created : c.Users, c.Users ? opt.Commands : 0, add.AddSec, sent.Sent,
           snap.MinTraps, UdpReceiveDrops() - drops0, lat(0.99), lat(1.0), add.EchoMs.size(),
           At(add.EchoMs, 0.5), At(add.EchoMs, 1.0), add.CommunitySec, add.StopSec,
           stopping ? -1.0 : CpuSeconds(gateway.GatewayPid()) - cpu0, wait);
    fflush(stdout);
    if (stopping) {
      printf("\nSIGTERM %.1f s into the commands, %d users' lines seen by then; the gateway "
             "exited %.2f s after it.\n", opt.StopAfter, add.Created, add.StopSec);
      return add.StopSec >= 0 ? 0 : 1;
    }
  }
  printf("\nTraps at %ld/s to one client from 0.5 s before the first command to the last "
         "user's line (2 s at least); echo: a log text sent every 2 ms by another client, "
         "timed until it comes back; community: a third client's subscription 0.5 s into "
         "the commands, timed until its line; loop wait: the time the event thread waited for "
         "a processor.\n", opt.Rate);
  return gateway.StopGateway() == 0 ? 0 : 1;
}
