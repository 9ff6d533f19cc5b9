// bodybench: what large command bodies from one client cost the others. The
// release gateway runs under the service runner in a network namespace of its
// own; a subscribed client receives traps sent at a steady rate while a second
// client sends twenty 64 KB bodies of one costly shape, then a log text, and
// times how long its own log line takes to come back.
//
//   bodybench [--rate 500] [--seconds 4] [--bodies 20]
//
// Needs root (a network namespace; UDP port 162). See bench/README.md.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Cases.h"
#include "FrameClient.h"
#include "JsonShapes.h"
#include "Net.h"
#include "BenchProc.h"
#include "Sender.h"

using namespace bench;

namespace {

struct TOptions {
  long Rate = 500;
  long Seconds = 4;
  int Bodies = 20;
};

double Ms(long long ANs) { return ANs / 1e6; }

// Sends the bodies of AShapes in turn (none: no body), then a log text, and
// returns the milliseconds until that log line came back; -1 if it did not.
double SendBodies(const std::vector<orvtest::TJsonShape>& AShapes, int ACount) {
  orvtest::FrameClient client;
  if (!client.Connect("127.0.0.1", 1242)) return -1;
  const long long start = NowNs();
  for (int i = 0; i < ACount && !AShapes.empty(); ++i)
    client.SendMessage(3, orvtest::JsonShape(AShapes[i % AShapes.size()], 65531));
  const std::string mark = "bodybench mark " + std::to_string(start);
  client.SendMessage(0, mark + '\0');
  orvtest::TFrame frame;
  while (client.ReadFrame(&frame, 60000))
    if (frame.ID == 0 && frame.Body.compare(0, mark.size(), mark) == 0) return Ms(NowNs() - start);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions opt;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--rate")) opt.Rate = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--seconds")) opt.Seconds = atol(argv[i + 1]);
    else if (!strcmp(argv[i], "--bodies")) opt.Bodies = atoi(argv[i + 1]);
    else argc = 0;
  }
  if (argc % 2 == 0 || opt.Rate <= 0 || opt.Seconds <= 0) {
    fprintf(stderr, "usage: bodybench [--rate 500] [--seconds 4] [--bodies 20]\n");
    return 2;
  }
  if (!EnterBenchNamespace("bodybench")) return 1;
  TBench gateway(ProgramDir());
  TClients subscriber;
  if (!gateway.StartGateway() || !gateway.Subscribe(subscriber, 1, 1)) return 1;

  using orvtest::TJsonShape;
  const struct {
    const char* Name;
    std::vector<TJsonShape> Shapes;
  } cases[] = {
      {"none", {}},
      {orvtest::JsonShapeName(TJsonShape::Nested), {TJsonShape::Nested}},
      {orvtest::JsonShapeName(TJsonShape::EmptyObjects), {TJsonShape::EmptyObjects}},
      {orvtest::JsonShapeName(TJsonShape::Members), {TJsonShape::Members}},
      {orvtest::JsonShapeName(TJsonShape::Flat), {TJsonShape::Flat}},
      {"the four in turn",
       {TJsonShape::Nested, TJsonShape::EmptyObjects, TJsonShape::Members, TJsonShape::Flat}},
  };
  printf("| bodies | answered ms | traps sent | delivered | loss %% | p50 ms | p99 ms | max ms |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const auto& c : cases) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // what the last case left passes
    subscriber.Reset();
    TSendResult sent;
    std::thread traps([&] { sent = SendTraps(162, opt.Rate * opt.Seconds, opt.Rate, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double answered = SendBodies(c.Shapes, opt.Bodies);
    traps.join();
    TSnapshot snap;
    for (int i = 0; i < 200; ++i) {  // at most 10 s for the last traps
      snap = subscriber.Snapshot(false);
      if (snap.MinTraps >= sent.Sent) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    snap = subscriber.Snapshot(true);
    const std::vector<long long>& l = snap.LatencyNs;
    auto at = [&](double p) { return l.empty() ? -1.0 : Ms(l[size_t(p * (l.size() - 1))]); };
    printf("| %s | %.0f | %ld | %ld | %.1f | %.2f | %.2f | %.2f |\n", c.Name, answered, sent.Sent,
           snap.MinTraps, sent.Sent ? 100.0 * (sent.Sent - snap.MinTraps) / sent.Sent : 0.0,
           at(0.5), at(0.99), at(1.0));
    fflush(stdout);
  }
  printf("\n%d bodies of 64 KB per case, traps at %ld/s for %ld s starting 0.5 s before "
         "the first body.\n", opt.Bodies, opt.Rate, opt.Seconds);
  return gateway.StopGateway() == 0 ? 0 : 1;
}
