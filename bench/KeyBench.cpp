// keybench: what adding SNMPv3 users costs the traps of others. The release
// gateway runs under the service runner in a network namespace of its own;
// one client subscribed to "public" receives traps sent at a steady rate
// while a second client adds users in four commands, with a pass phrase of
// their own each or all with one, and meanwhile sends a log text every 2 ms
// and times how long each takes to come back (the echo: a loop that is held
// answers late, so the longest echo bounds the longest hold from above).
//
//   keybench [--users 1000] [--rate 1000] [--commands 4]
//
// Needs root (a network namespace; UDP port 162). See bench/README.md.
#include <algorithm>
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

struct TOptions {
  int Users = 1000;
  long Rate = 1000;
  int Commands = 4;
};

struct TAddResult {
  double AddSec = -1;      // first command sent to the last user's line
  std::vector<double> EchoMs;  // every echo, sorted
};

double Ms(long long ANs) { return ANs / 1e6; }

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

// Sends the commands, then echoes a log text every 2 ms until every user's
// "[CREATE]" line has come back (at most 120 s), and for 2 s at least.
TAddResult AddUsers(int AUsers, const std::vector<std::string>& ACommands) {
  TAddResult r;
  orvtest::FrameClient client;
  if (!client.Connect("127.0.0.1", 1242)) return r;
  const long long start = NowNs();
  for (const std::string& c : ACommands) client.SendMessage(3, c);
  int created = 0;
  long long echoSent = 0;
  std::string echo;
  const long long minEnd = start + 2000000000LL, end = start + 120000000000LL;
  for (int n = 0; (created < AUsers || NowNs() < minEnd) && NowNs() < end;) {
    if (echo.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      echo = "keybench echo " + std::to_string(++n);
      echoSent = NowNs();
      client.SendMessage(0, echo + '\0');
    }
    orvtest::TFrame f;
    if (!client.ReadFrame(&f, 1000) || f.ID != 0) continue;
    if (f.Body.find("' [CREATE]") != std::string::npos && ++created == AUsers)
      r.AddSec = (NowNs() - start) / 1e9;
    if (f.Body.compare(0, echo.size(), echo) == 0 && f.Body.size() == echo.size() + 1) {
      r.EchoMs.push_back(Ms(NowNs() - echoSent));
      echo.clear();
    }
  }
  std::sort(r.EchoMs.begin(), r.EchoMs.end());
  return r;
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
    else argc = 0;
  }
  if (argc % 2 == 0 || opt.Users <= 0 || opt.Rate <= 0 || opt.Commands <= 0) {
    fprintf(stderr, "usage: keybench [--users 1000] [--rate 1000] [--commands 4]\n");
    return 2;
  }
  if (!EnterBenchNamespace("keybench")) return 1;
  TBench gateway(ProgramDir());
  TClients subscriber;
  if (!gateway.StartGateway() || !gateway.Subscribe(subscriber, 1, 1)) return 1;

  printf("| pass phrases | users | commands | added in s | traps sent | delivered | lost | "
         "trap p99 ms | trap max ms | echoes | echo p50 ms | echo max ms | CPU s |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  const struct {
    const char* Name;
    const char* Prefix;
    bool Shared;
    int Users;
  } cases[] = {{"none added", "", false, 0},
               {"one each", "own", false, opt.Users},
               {"one for all", "fleet", true, opt.Users}};
  for (const auto& c : cases) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    subscriber.Reset();
    const double cpu0 = CpuSeconds(gateway.GatewayPid());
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
        AddUsers(c.Users, c.Users ? AddCommands(opt, c.Prefix, c.Shared) : std::vector<std::string>());
    adding = false;
    traps.join();
    TSnapshot snap;
    for (int i = 0; i < 200 && snap.MinTraps < sent.Sent; ++i) {  // at most 10 s for the last
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      snap = subscriber.Snapshot(false);
    }
    snap = subscriber.Snapshot(true);
    const std::vector<long long>& l = snap.LatencyNs;
    auto lat = [&](double p) { return l.empty() ? -1.0 : Ms(l[size_t(p * (l.size() - 1))]); };
    printf("| %s | %d | %d | %.2f | %ld | %ld | %ld | %.2f | %.2f | %zu | %.2f | %.2f | %.2f |\n",
           c.Name, c.Users, c.Users ? opt.Commands : 0, add.AddSec, sent.Sent, snap.MinTraps,
           sent.Sent - snap.MinTraps, lat(0.99), lat(1.0), add.EchoMs.size(), At(add.EchoMs, 0.5),
           At(add.EchoMs, 1.0), CpuSeconds(gateway.GatewayPid()) - cpu0);
    fflush(stdout);
  }
  printf("\nTraps at %ld/s to one client from 0.5 s before the first command to the last "
         "user's line (2 s at least); echo: a log text sent every 2 ms by the adding client, "
         "timed until it comes back.\n", opt.Rate);
  return gateway.StopGateway() == 0 ? 0 : 1;
}
