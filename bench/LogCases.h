// The log's cases: a reader of the gateway's standard output that pauses
// while traps flow, and a large log file deleted while traps flow.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Cases.h"

namespace bench {

// Reads a FIFO on a thread of its own, except while paused, and keeps the
// gateway's line on what it left out of standard output.
class TStdoutReader {
 public:
  explicit TStdoutReader(const std::string& APath);  // makes the FIFO, opens its reading end
  ~TStdoutReader();
  bool Ready() const { return FFd >= 0; }
  void Pause(int AMs);   // reads nothing for AMs from now
  std::string Notice();  // the last such line, "" when none came
  void Forget();         // ... from now on

 private:
  void Run();

  int FFd = -1;
  std::atomic<bool> FStop{false};
  std::atomic<long long> FPausedUntilNs{0};
  std::mutex FLock;
  std::string FNotice;
  std::thread FThread;
};

struct TLogResult {
  std::string Name;
  TResult Run;
  long KernelDrops = 0;  // datagrams the kernel dropped for a full receive buffer
  std::string Stdout;    // what standard output said it missed
};

// The subscribed clients take ACount traps at ARate while nobody reads the
// gateway's standard output for the first APauseMs.
TLogResult StdoutPauseCase(TBench& ABench, TClients& AClients, TStdoutReader& AReader, long ARate,
                           long ACount, int APauseMs);
// The log file grows by ABytes of written blocks; a third of the way
// through ACount traps at ARate it is deleted (ADelete), or it stays.
TLogResult LogFileCase(TBench& ABench, TClients& AClients, long ARate, long ACount, off_t ABytes,
                       bool ADelete);

void PrintLogCases(const std::vector<TLogResult>& AResults);

}  // namespace bench
