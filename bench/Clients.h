// Control-protocol clients for the benchmark: N connections read by a few
// epoll threads, which count the decoded traps each one receives and their
// latency (receive time less the send time carried in the trap's "s" value).
#pragma once

#include <atomic>
#include <memory>
#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Frame.h"

namespace bench {

// One frame: 0x23, length, 0, payload (id, body size, body), CRC-16/XMODEM.
using orvtest::EncodeMessage;

// What the clients saw since the last Reset.
struct TSnapshot {
  long MinTraps = 0;        // decoded traps of the client that got fewest
  double AvgTraps = 0;      // ... and on average
  double AvgLogs = 0;       // log frames per client on average
  long long LastTrapNs = 0; // when the last decoded trap arrived
  long long LastByteNs = 0; // when anything last arrived
  int Closed = 0;           // connections the gateway has ended
  std::vector<double> ReaderCpuSec;  // CPU time of each reading thread so far
  std::vector<long long> LatencyNs;  // every delivery's latency, sorted
};

class TClients {
 public:
  ~TClients() { Close(); }
  // Connects ACount clients to 127.0.0.1:APort and starts AReaders reading
  // threads (at most one per client).
  bool Connect(int ACount, int APort, int AReaders, int ATimeoutMs = 10000);
  // Sends one frame on every connection; false if any send fell short.
  bool SendAll(const std::string& AFrame);
  void Reset();
  TSnapshot Snapshot(bool ALatencies);
  void Close();
  int Size() const { return static_cast<int>(FConns.size()); }

 private:
  struct TConn {
    int Fd = -1;
    std::string In;
    long Traps = 0;
    long Logs = 0;
    bool Closed = false;
  };
  // One reading thread with its epoll set; its lock guards its figures and
  // those of its connections.
  struct TReader {
    int Epoll = -1;
    std::thread Thread;
    std::atomic<pid_t> Tid{0};
    std::mutex Lock;
    std::vector<long long> LatencyNs;
    long long LastTrapNs = 0;
    long long LastByteNs = 0;
  };
  void Run(TReader& AReader);
  void Read(TReader& AReader, TConn& AConn, char* ABuf, size_t ASize);
  void TakeFrames(TReader& AReader, TConn& AConn, long long ANow);
  TReader& ReaderOf(size_t AConn) { return *FReaders[AConn % FReaders.size()]; }

  std::vector<TConn> FConns;  // connection i is read by reader i % readers
  std::vector<std::unique_ptr<TReader>> FReaders;
  std::atomic<bool> FStop{false};
};

}  // namespace bench
