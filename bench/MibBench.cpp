// mibbench: what a client's large MIB file (command 10) costs the others and
// the stop. The release gateway runs under the service runner in a network
// namespace of its own, a fresh one for every run of a case. Client A sends
// command 10 and then command 8, whose answer comes once A's files are done;
// client B meanwhile sends a log text every 2 ms and times how long each
// takes to come back (the echo: a loop that is held answers late, so the
// longest echo bounds the longest hold from above). Then SIGTERM, timed
// until the runner exits. Cases alternate run by run; the table gives
// medians.
//
//   mibbench [--runs 5] [--flat 330000] [--bin DIR]
//
// --flat: definitions of the flat module (below one node; 330 000 make
// about 16 MB). --bin: the folder of another build's orvtrap, service-runner
// and mibs/ (a build without the MIB checker reads every file in the loop).
// Needs root (a network namespace; UDP port 162). See bench/README.md.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchProc.h"
#include "Cases.h"
#include "FrameClient.h"

using namespace bench;

namespace {

struct TCase {
  const char* Name;
  std::vector<std::string> Files;  // loaded in one command 10 each, in order
};

struct TRun {
  double CommandSec = -1;  // command 10 sent to command 8's answer
  double EchoMaxMs = -1;
  double StopSec = -1;     // SIGTERM to the runner's exit
  std::string Outcome;     // the last "MIB" line A received
};

// A module of ADefinitions OBJECT IDENTIFIERs in AGroup-wide groups below
// one node (AGroup 0: all below it), and one trap so that a load has a line.
std::string WriteMib(const std::string& APath, const std::string& AName, int ADefinitions,
                     int AGroup, int AEnterprise) {
  std::ofstream out(APath);
  out << AName << " DEFINITIONS ::= BEGIN\n"
      << "IMPORTS NOTIFICATION-TYPE, enterprises FROM SNMPv2-SMI;\n"
      << "top OBJECT IDENTIFIER ::= { enterprises " << AEnterprise << " }\n"
      << "topEvent NOTIFICATION-TYPE STATUS current DESCRIPTION \"x\" ::= { top 0 }\n";
  char line[100];
  for (int i = 1; i <= ADefinitions; i++) {
    if (AGroup == 0)
      snprintf(line, sizeof line, "n%06d OBJECT IDENTIFIER ::= { top %d }\n", i, i);
    else if (i % AGroup == 1)
      snprintf(line, sizeof line, "g%d OBJECT IDENTIFIER ::= { top %d }\n", i / AGroup, i / AGroup + 1);
    else
      snprintf(line, sizeof line, "g%dx%d OBJECT IDENTIFIER ::= { g%d %d }\n", i / AGroup, i % AGroup,
               i / AGroup, i % AGroup);
    out << line;
  }
  out << "END\n";
  return APath;
}

// Echoes a log text every 2 ms until AStop; the longest echo in ms.
double Echo(const std::atomic<bool>& AStop) {
  orvtest::FrameClient b;
  if (!b.Connect("127.0.0.1", 1242)) return -1;
  double longest = 0;
  for (int n = 0; !AStop;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::string text = "mibbench echo " + std::to_string(++n);
    const long long sent = NowNs();
    b.SendMessage(0, text + '\0');
    for (orvtest::TFrame f; b.ReadFrame(&f, 120000);)
      if (f.ID == 0 && f.Body == text + '\0') break;
    longest = std::max(longest, (NowNs() - sent) / 1e6);
  }
  return longest;
}

TRun RunCase(const std::string& ABin, const TCase& ACase) {
  TRun r;
  TBench gateway(ABin);
  if (!gateway.StartGateway()) return r;
  std::atomic<bool> stop{false};
  std::thread echo([&] { r.EchoMaxMs = Echo(stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  orvtest::FrameClient a;
  if (a.Connect("127.0.0.1", 1242)) {
    const long long start = NowNs();
    for (const std::string& file : ACase.Files)
      a.SendMessage(3, "{\"cmd\": 10, \"mib\": [{\"path\": \"" + file + "\"}]}");
    a.SendMessage(3, "{\"cmd\": 8}");
    for (orvtest::TFrame f; a.ReadFrame(&f, 3600000);) {
      if (f.ID == 0 && f.Body.find("MIB") != std::string::npos) r.Outcome = f.Body.c_str();
      if (f.ID == 3) {
        r.CommandSec = (NowNs() - start) / 1e9;
        break;
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop = true;
  echo.join();
  const long long term = NowNs();
  gateway.StopGateway();
  r.StopSec = (NowNs() - term) / 1e9;
  return r;
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? -1 : AValues[AValues.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, flat = 330000;
  std::string bin = ProgramDir();
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--runs")) runs = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--flat")) flat = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--bin")) bin = argv[i + 1];
    else argc = 0;
  }
  if (argc % 2 == 0 || runs <= 0 || flat <= 0) {
    fprintf(stderr, "usage: mibbench [--runs 5] [--flat 330000] [--bin DIR]\n");
    return 2;
  }
  if (!EnterBenchNamespace("mibbench")) return 1;
  orvtest::TTempDir files("mibbench");
  const std::string dir = files.Path() + "/";
  std::vector<std::string> many;
  for (int i = 0; i < 10; i++)
    many.push_back(WriteMib(dir + "MANY" + std::to_string(i) + "-MIB.txt",
                            "MANY" + std::to_string(i) + "-MIB", 9000, 100, 33000 + i));
  const TCase cases[] = {
      {"no MIB file (the stop alone)", {}},
      {"flat module, --flat definitions", {WriteMib(dir + "FLAT-MIB.txt", "FLAT-MIB", flat, 0, 32473)}},
      {"flat module, 9 990 definitions", {WriteMib(dir + "FLAT9-MIB.txt", "FLAT9-MIB", 9990, 0, 32474)}},
      {"groups of 100, 9 990 definitions", {WriteMib(dir + "WIDE9-MIB.txt", "WIDE9-MIB", 9990, 100, 32475)}},
      {"10 files of 9 000 in groups of 100", many},
  };
  const size_t n = sizeof cases / sizeof cases[0];
  std::vector<std::vector<TRun>> results(n);
  for (int run = 0; run < runs; run++)
    for (size_t c = 0; c < n; c++) {
      results[c].push_back(RunCase(bin, cases[c]));
      fprintf(stderr, "mibbench: run %d, %s: %.2f s, echo %.1f ms, stop %.2f s: %s\n", run + 1,
              cases[c].Name, results[c].back().CommandSec, results[c].back().EchoMaxMs,
              results[c].back().StopSec, results[c].back().Outcome.c_str());
    }

  printf("| case | runs | command s | echo max ms | stop s | last MIB line |\n");
  printf("|---|--:|--:|--:|--:|---|\n");
  for (size_t c = 0; c < n; c++) {
    std::vector<double> command, echo, stop;
    for (const TRun& r : results[c]) {
      command.push_back(r.CommandSec);
      echo.push_back(r.EchoMaxMs);
      stop.push_back(r.StopSec);
    }
    printf("| %s | %d | %.2f | %.1f | %.2f | %s |\n", cases[c].Name, runs, Median(command),
           Median(echo), Median(stop), results[c].back().Outcome.c_str());
  }
  printf("\n--flat %d. Medians over the runs; command: command 10 sent to the answer of the "
         "command 8 after it; echo: the longest round trip of another client's log text, one "
         "every 2 ms; stop: SIGTERM to the runner's exit.\n", flat);
  return 0;
}
