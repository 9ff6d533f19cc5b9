// lookupbench: a trap's cost against the number of subscriptions and
// catalogue modules. The release gateway runs under the service runner in a
// network namespace of its own; one client subscribed to "public" receives
// the traps while a second client subscribes further communities (1, 1 000
// and 10 000 in all) and then adds 10 000 virtual modules (command 12,
// outside the traps' enterprise); each step sends the same traps and reports
// the gateway's CPU per delivered trap.
//
//   lookupbench [--rate 1000] [--count 5000]
//
// Needs root (a network namespace; UDP port 162). See bench/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchProc.h"
#include "Cases.h"
#include "Net.h"

using namespace bench;

namespace {

std::string Community(int AIndex) { return "{\"community\": \"c" + std::to_string(AIndex) + "\"}"; }

std::string VModule(int AIndex) {
  const std::string oid = ".1.3.6.1.4.1.64999." + std::to_string(AIndex);
  return "{\"oid\": \"" + oid + "\", \"name\": \"V" + std::to_string(AIndex) +
         "\", \"vtrap\": [{\"oid\": \"" + oid + ".1\", \"name\": \"t\"}]}";
}

}  // namespace

int main(int argc, char** argv) {
  long rate = 1000, count = 5000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--rate")) rate = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--count")) count = atol(argv[i + 1]);
    else argc = 0;
  }
  if (argc % 2 == 0 || rate <= 0 || count <= 0) {
    fprintf(stderr, "usage: lookupbench [--rate 1000] [--count 5000]\n");
    return 2;
  }
  if (!EnterBenchNamespace("lookupbench")) return 1;
  TBench gateway(ProgramDir());
  TClients subscriber, other;
  if (!gateway.StartGateway() || !gateway.Subscribe(subscriber, 1, 1) ||
      !other.Connect(1, 1242, 1))
    return 1;

  printf("| communities | virtual modules | sent | delivered | CPU s | CPU us/trap | p50 ms | p99 ms |\n");
  printf("|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  auto row = [&](int ACommunities, int AModules) {
    const TResult r = gateway.GatewayCase(subscriber, rate, count);
    printf("| %d | %d | %ld | %ld | %.2f | %.0f | %.2f | %.2f |\n", ACommunities, AModules, r.Sent,
           r.MinDelivered, r.CpuSec, r.CpuUsPerTrap, r.P50Ms, r.P99Ms);
    fflush(stdout);
  };
  int communities = 1;  // "public"
  for (int target : {1, 1000, 10000}) {
    if (target > communities &&
        !gateway.AddAll(other, 5, "user", communities, target, Community,
                        "SNMP community 'c" + std::to_string(target - 1) + "' [CREATE]"))
      return 1;
    communities = target;
    row(communities, 0);
  }
  const int modules = 10000;
  if (!gateway.AddAll(other, 12, "vmodule", 0, modules, VModule,
                      "MIB module 'V" + std::to_string(modules - 1) + "-VMIB(.1.3.6.1.4.1.64999." +
                          std::to_string(modules - 1) + ")' was loaded (1 traps) [VIRTUAL]"))
    return 1;
  row(communities, modules);
  printf("\nSNMPv1 coldStart traps to \"public\" at %ld/s, %ld per row, one client receiving; "
         "the other client holds the further communities.\n", rate, count);
  return gateway.StopGateway() == 0 ? 0 : 1;
}
