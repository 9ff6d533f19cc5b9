// Control-protocol clients for the benchmark: N connections read by one
// epoll thread, which counts the decoded traps each one receives and their
// latency (receive time less the send time carried in the trap's "s" value).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// One frame: 0x23, length, 0, payload (id, body size, body), CRC-16/XMODEM.
std::string Frame(unsigned AID, const std::string& ABody);

// What the clients saw since the last Reset.
struct TSnapshot {
  long MinTraps = 0;        // decoded traps of the client that got fewest
  double AvgTraps = 0;      // ... and on average
  double AvgLogs = 0;       // log frames per client on average
  long long LastTrapNs = 0; // when the last decoded trap arrived
  long long LastByteNs = 0; // when anything last arrived
  int Closed = 0;           // connections the gateway has ended
  std::vector<long long> LatencyNs;  // every delivery's latency, sorted
};

class TClients {
 public:
  ~TClients() { Close(); }
  // Connects ACount clients to 127.0.0.1:APort and starts reading.
  bool Connect(int ACount, int APort, int ATimeoutMs = 10000);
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
  void Run();
  void Read(TConn& AConn, char* ABuf, size_t ASize);
  void TakeFrames(TConn& AConn, long long ANow);

  std::vector<TConn> FConns;
  int FEpoll = -1;
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::mutex FLock;  // guards the counters below and those of FConns
  std::vector<long long> FLatencyNs;
  long long FLastTrapNs = 0;
  long long FLastByteNs = 0;
};

}  // namespace bench
