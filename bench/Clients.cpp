/*
 * Runs the benchmark's control-protocol clients. Connect opens nonblocking loopback connections
 * and shares them among reader threads, each with its own epoll set. Run waits on that set, and
 * Read and TakeFrames append the incoming bytes to the connection's buffer and split off whole
 * frames, counting log frames and stamped traps and recording each trap's latency. Snapshot and
 * Reset run on the caller's thread under each reader's lock, which guards that reader's
 * connections too. Close stops and joins the threads and closes the sockets; Connect calls it
 * first, so the object can connect again.
 */
#include "Clients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "BenchProc.h"
#include "Wait.h"

namespace bench {

namespace {

unsigned U16(const std::string& AIn, size_t AAt) {
  // A little-endian 16-bit value from the bytes at AAt and AAt+1.
  return static_cast<unsigned char>(AIn[AAt]) | static_cast<unsigned char>(AIn[AAt + 1]) << 8;
}

// The send time in a decoded trap: the digits of the first "s" value.
bool StampOf(const char* ABody, size_t ALen, long long& AStamp) {
  static const char key[] = "\"s\": \"";
  const char* end = ABody + ALen;
  const char* p = static_cast<const char*>(memmem(ABody, ALen, key, sizeof key - 1));
  if (!p) return false;
  p += sizeof key - 1;
  long long v = 0;
  const char* digits = p;
  // Digits are read up to the first non-digit or the end: "s": "1234" gives 1234; false when no
  // digit follows the key.
  for (; p < end && *p >= '0' && *p <= '9'; ++p) v = v * 10 + (*p - '0');
  if (p == digits) return false;
  AStamp = v;
  return true;
}

}  // namespace

bool TClients::Connect(int ACount, int APort, int AReaders, int ATimeoutMs) {
  Close();
  FStop = false;
  // Clamped to [1, ACount]: 10 clients with 4 readers give 4, 2 clients with 4 readers give 2, and
  // 0 clients still get 1.
  const int readers = std::max(1, std::min(ACount, AReaders));
  for (int i = 0; i < readers; ++i) {
    FReaders.push_back(std::make_unique<TReader>());
    FReaders.back()->Epoll = epoll_create1(EPOLL_CLOEXEC);
    if (FReaders.back()->Epoll < 0) return false;
  }
  auto end = orvtest::TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  FConns.resize(ACount);
  for (int i = 0; i < ACount; ++i) {
    int fd = -1;
    // Retries every 20 ms against one deadline shared by all the connections.
    if (!orvtest::WaitUntil([&] { return (fd = ConnectLoopback(SOCK_STREAM, APort)) >= 0; }, orvtest::MsLeft(end),
                            std::chrono::milliseconds(20)))
      return false;
    // Nonblocking, so recv in Read returns EAGAIN instead of holding the reader thread once the
    // socket is empty.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    FConns[i].Fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The index in data.u32 leads Run back to FConns[i]; FConns is sized before this loop, so the
    // index stays valid.
    ev.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ReaderOf(i).Epoll, EPOLL_CTL_ADD, fd, &ev);
  }
  // The threads start only after every connection is registered, so FConns no longer changes while
  // they read it.
  for (auto& r : FReaders) r->Thread = std::thread(&TClients::Run, this, std::ref(*r));
  return true;
}

bool TClients::SendAll(const std::string& AFrame) {
  bool ok = true;
  for (TConn& c : FConns) {
    // Small frames on an idle connection: one send each.
    ok = send(c.Fd, AFrame.data(), AFrame.size(), MSG_NOSIGNAL) == ssize_t(AFrame.size()) && ok;
  }
  return ok;
}

void TClients::Reset() {
  for (size_t i = 0; i < FConns.size(); ++i) {
    std::lock_guard<std::mutex> lock(ReaderOf(i).Lock);
    FConns[i].Traps = FConns[i].Logs = 0;
  }
  for (auto& r : FReaders) {
    std::lock_guard<std::mutex> lock(r->Lock);
    r->LatencyNs.clear();
    r->LastTrapNs = 0;
  }
}

TSnapshot TClients::Snapshot(bool ALatencies) {
  TSnapshot s;
  // Starting at LONG_MAX lets std::min find the fewest; the result is 0 when there are no
  // connections.
  s.MinTraps = FConns.empty() ? 0 : LONG_MAX;
  double traps = 0, logs = 0;
  for (size_t i = 0; i < FConns.size(); ++i) {
    std::lock_guard<std::mutex> lock(ReaderOf(i).Lock);
    const TConn& c = FConns[i];
    s.MinTraps = std::min(s.MinTraps, c.Traps);
    traps += c.Traps;
    logs += c.Logs;
    s.Closed += c.Closed;
  }
  if (!FConns.empty()) {
    s.AvgTraps = traps / FConns.size();
    s.AvgLogs = logs / FConns.size();
  }
  for (auto& r : FReaders) {
    std::lock_guard<std::mutex> lock(r->Lock);
    s.LastTrapNs = std::max(s.LastTrapNs, r->LastTrapNs);
    s.LastByteNs = std::max(s.LastByteNs, r->LastByteNs);
    if (ALatencies) s.LatencyNs.insert(s.LatencyNs.end(), r->LatencyNs.begin(), r->LatencyNs.end());
    // Tid is 0 until the thread has recorded it.
    s.ReaderCpuSec.push_back(r->Tid ? ThreadCpuSeconds(r->Tid) : 0);
  }
  std::sort(s.LatencyNs.begin(), s.LatencyNs.end());
  return s;
}

void TClients::Close() {
  // Run checks FStop after each epoll_wait, which times out after 50 ms, so the joins finish
  // within about that.
  FStop = true;
  for (auto& r : FReaders) {
    if (r->Thread.joinable()) r->Thread.join();
    if (r->Epoll >= 0) close(r->Epoll);
  }
  FReaders.clear();
  for (TConn& c : FConns)
    if (c.Fd >= 0) close(c.Fd);
  FConns.clear();
}

void TClients::Run(TReader& AReader) {
  AReader.Tid = static_cast<pid_t>(syscall(SYS_gettid));
  // A 256 KiB receive buffer per reader thread.
  std::vector<char> buf(1 << 18);
  epoll_event events[128];
  while (!FStop) {
    int n = epoll_wait(AReader.Epoll, events, 128, 50);
    for (int i = 0; i < n; ++i) Read(AReader, FConns[events[i].data.u32], buf.data(), buf.size());
  }
}

void TClients::Read(TReader& AReader, TConn& AConn, char* ABuf, size_t ASize) {
  // Up to a few buffers per wake-up, so that one busy client does not
  // starve the others.
  for (int round = 0; round < 4; ++round) {
    ssize_t n = recv(AConn.Fd, ABuf, ASize, 0);
    // 0 means the gateway closed the connection; any error other than EAGAIN or EINTR also ends
    // it. The socket leaves the epoll set and is marked closed.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      epoll_ctl(AReader.Epoll, EPOLL_CTL_DEL, AConn.Fd, nullptr);
      std::lock_guard<std::mutex> lock(AReader.Lock);
      AConn.Closed = true;
      return;
    }
    if (n < 0) return;
    AConn.In.append(ABuf, n);
    const long long now = NowNs();
    std::lock_guard<std::mutex> lock(AReader.Lock);
    AReader.LastByteNs = now;
    TakeFrames(AReader, AConn, now);
    // A short read means the socket is empty. A full buffer may leave more, so the loop reads
    // again, up to 4 rounds; anything left wakes epoll again.
    if (static_cast<size_t>(n) < ASize) return;
  }
}

void TClients::TakeFrames(TReader& AReader, TConn& AConn, long long ANow) {
  size_t at = 0;
  const std::string& in = AConn.In;
  // A frame is the start byte, a 16-bit length len, one byte, len payload bytes and a 2-byte CRC:
  // 4 + len + 2 bytes in all. len 10 gives 16 bytes, with the id at +4 and a 6-byte body at +8.
  while (in.size() - at >= 6) {
    const size_t len = U16(in, at + 1);
    if (in.size() - at < 4 + len + 2) break;
    // A payload under 4 bytes has no id and gets 0xFFFF, so it is skipped.
    const unsigned id = len >= 4 ? U16(in, at + 4) : 0xFFFF;
    if (id == 0) {
      ++AConn.Logs;
    } else if (id == 3 && len >= 4) {
      long long stamp = 0;
      // Only trap frames whose body carries an "s" stamp count as traps.
      if (StampOf(in.data() + at + 8, len - 4, stamp)) {
        ++AConn.Traps;
        AReader.LatencyNs.push_back(ANow - stamp);
        AReader.LastTrapNs = ANow;
      }
    }
    at += 4 + len + 2;
  }
  // Consumed frames are dropped; a partial frame stays for the next read.
  AConn.In.erase(0, at);
}

}  // namespace bench
