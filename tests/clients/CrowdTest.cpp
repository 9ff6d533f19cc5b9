// Many clients at once: a reconnect storm is let in and greeted at once, and
// a crowd of clients that never read holds no more of the gateway's memory
// than the bound over all sessions, while a reading client gets every trap.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <regex>
#include <set>
#include <thread>

#include "Harness.h"
#include "V1Sender.h"
#include "Wait.h"

namespace clients {
namespace {

const int kStorm = 1000;

class Crowd : public SmallQuarantineTest {
 protected:
  void SetUp() override {
    RaiseFdLimit(4 * kStorm);  // the clients here and their sessions in the gateway
    SmallQuarantineTest::SetUp();
  }
};

// 1 000 clients connecting at once (a restart's reconnect storm): each gets
// its own "* CONNECT" line, then its session status.
TEST_F(Crowd, ThousandClientsAtOnceAreAllGreeted) {
  e2e::TClient probe;
  Connect(probe);  // the gateway listens
  struct TPeer {
    int Sock;
    std::string In;
    std::vector<orvtest::TFrame> Frames;
  };
  std::vector<TPeer> peers;
  for (int i = 0; i < kStorm; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0) << "client " << i << ": " << strerror(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1242);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int r = connect(s, (sockaddr*)&addr, sizeof(addr));
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << "client " << i << ": " << strerror(errno);
    peers.push_back({s, "", {}});
  }
  // The gateway logs each client's CONNECT line after it has greeted it. What
  // each client gets meanwhile (its greeting, then the CONNECT lines of those
  // after it, some 45 kB) waits in the kernel and the gateway until read.
  ASSERT_TRUE(orvtest::WaitUntil([&] { return Count(G.Log(), "* CONNECT: ") == size_t(kStorm) + 1; }, 200000,
                                 std::chrono::milliseconds(20)))
      << "the gateway logged " << Count(G.Log(), "* CONNECT: ") << " connects";
  for (size_t i = 0; i < peers.size(); ++i) {
    TPeer& p = peers[i];
    bool broken = false;
    orvtest::WaitUntil(
        [&] {
          pollfd one{p.Sock, POLLIN, 0};
          if (poll(&one, 1, 100) <= 0) return false;
          char buf[65536];
          ssize_t n;
          while ((n = recv(p.Sock, buf, sizeof(buf), 0)) > 0) p.In.append(buf, size_t(n));
          broken = !TakeFrames(p.In, p.Frames) || n == 0;
          return broken || p.Frames.size() >= 2;
        },
        60000, std::chrono::microseconds(0));
    ASSERT_FALSE(broken) << "client " << i << ": broken frames or closed";
    ASSERT_GE(p.Frames.size(), 2u) << "client " << i << " not greeted";
  }
  for (TPeer& p : peers) {
    const std::string url = Url(LocalPort(p.Sock));
    EXPECT_EQ(p.Frames[0].Body, "* CONNECT: " + url + '\0');
    EXPECT_EQ(p.Frames[1].ID, 4u) << url;
    close(p.Sock);
  }
  EXPECT_EQ(Count(G.Log(), "* CONNECT: "), size_t(kStorm) + 1);
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// The sequence number a decoded trap carries as its first integer value.
int SeqOf(const std::string& ATrap) {
  static const std::regex seq(R"("i": (-?\d+), "name": "[^"]*", "oid": "\.1\.3\.6\.1\.4\.1\.32473\.1\.1\.1")");
  std::smatch m;
  return std::regex_search(ATrap, m, seq) ? std::stoi(m[1]) : -1;
}

// 100 subscribers that never read while traps and long log lines flow: 100
// times the per-session bound of 4 MiB would be 400 MiB; the bound over all
// sessions (64 MiB) closes them, those holding the most first, and a reading
// subscriber gets every trap meanwhile.
TEST_F(Crowd, StalledClientsStayWithinTheTotalBound) {
  const int kStalled = 100;
  e2e::TClient reader;
  Connect(reader);
  Subscribe(reader, "public");
  pid_t pid = ProgramPid(G.Dir);
  ASSERT_GT(pid, 0);

  std::vector<int> stalled;
  const std::string sub = orvtest::EncodeMessage(3, R"({"cmd": 5, "user": [{"community": "public"}]})");
  for (int i = 0; i < kStalled; ++i) {
    int s = ConnectRaw(4096);  // the kernel absorbs little of what is meant for it
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(s, sub.data(), sub.size(), MSG_NOSIGNAL), ssize_t(sub.size()));
    ASSERT_TRUE(reader.WaitLog("OrvCTRL session '" + Url(LocalPort(s)) + "' assigned to SNMP community 'public'"));
    stalled.push_back(s);
  }
  const long baseKb = VmRssKb(pid);
  // What the gateway says about the reader, for a failure's message.
  auto Stalled = [&] {
    const std::string log = G.Log();
    return std::to_string(Count(log, "sent to '" + Url(reader) + "'")) + " traps logged as sent to the reader, " +
           std::to_string(reader.Logs.size()) + " log frames read; the log ends:\n" +
           log.substr(log.size() > 3000 ? log.size() - 3000 : 0) + "\nrunner: " + G.RunnerOutput();
  };

  // Traps with 4 kB of text, a window ahead of the reader so that none is
  // lost on the way in, and a 60 kB log text of the reader's every 10 traps:
  // some 10 kB for every client per trap.
  TV1Trap trap;
  trap.Text = std::string(4000, 't');
  TV1Sender sender;
  const std::string text(60000, 'l');
  const int kWindow = 8, kMax = 2000;
  int sent = 0, received = 0, closedAt = -1, overflows = 0;
  size_t seenLogs = 0;
  bool inOrder = true;
  while (sent < kMax && (closedAt < 0 || sent < closedAt + 50)) {
    while (sent - received < kWindow && sent < kMax) {
      ASSERT_TRUE(sender.Send(trap.Encode(++sent)));
      if (sent % 10 == 0) {
        ASSERT_TRUE(reader.Send(0, text));
      }
    }
    std::string body = reader.NextCommand(60000);
    ASSERT_FALSE(body.empty()) << "no trap after " << received << " of " << sent << "; " << Stalled();
    inOrder &= SeqOf(body) == ++received;
    for (; seenLogs < reader.Logs.size(); ++seenLogs)
      overflows += reader.Logs[seenLogs].find(" => (-4) Send queue overflow") != std::string::npos;
    if (closedAt < 0 && overflows == kStalled) closedAt = sent;
  }
  while (received < sent) {
    std::string body = reader.NextCommand(60000);
    ASSERT_FALSE(body.empty()) << "no trap after " << received << " of " << sent << "; " << Stalled();
    inOrder &= SeqOf(body) == ++received;
  }
  const long peakKb = VmHwmKb(pid), afterKb = VmRssKb(pid);
  std::printf("%d traps; %d of %d stalled clients closed; VmRSS before %ld kB, VmHWM %ld kB, VmRSS after %ld kB\n",
              sent, overflows, kStalled, baseKb, peakKb, afterKb);
  RecordProperty("vmhwm_kb", int(peakKb));
  RecordProperty("vmrss_before_kb", int(baseKb));
  RecordProperty("vmrss_after_kb", int(afterKb));
  ASSERT_GT(closedAt, 0) << "not every stalled client was closed after " << sent << " traps";
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(received, sent);
  EXPECT_EQ(Count(G.Log(), "sent to '" + Url(reader) + "'"), size_t(sent));
  // The total bound plus a generous allowance for the allocators; 100 queues
  // at the per-session bound would take 400 MiB.
  EXPECT_LT(peakKb - baseKb, (64 + 96) * 1024L);
  for (int s : stalled) close(s);
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// Clients that read everything, in one thread: it takes each client's
// stream apart by the frames' lengths alone and counts the long lines.
class TReaders {
 public:
  explicit TReaders(const std::vector<int>& ASocks) : FSocks(ASocks), FState(ASocks.size()) {
    FEpoll = epoll_create1(0);
    for (size_t i = 0; i < FSocks.size(); ++i) {
      fcntl(FSocks[i], F_SETFL, fcntl(FSocks[i], F_GETFL) | O_NONBLOCK);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      epoll_ctl(FEpoll, EPOLL_CTL_ADD, FSocks[i], &e);
    }
    FThread = std::thread([this] { Run(); });
  }
  ~TReaders() {
    FDone = true;
    FThread.join();
    close(FEpoll);
  }
  // The fewest long lines any client has taken in full.
  int FewestLines() const {
    int fewest = INT_MAX;
    for (const TState& s : FState) fewest = std::min(fewest, s.Lines.load());
    return fewest;
  }
  // How many clients saw their connection end.
  int Ended() const {
    return int(std::count_if(FState.begin(), FState.end(), [](const TState& s) { return s.Ended.load(); }));
  }

 private:
  struct TState {
    unsigned char Head[4];
    size_t HeadLen = 0;
    size_t Skip = 0;  // bytes of the current frame's payload and CRC still to come
    bool Long = false;
    std::atomic<int> Lines{0};
    std::atomic<bool> Ended{false};
  };

  void Run() {
    std::vector<epoll_event> events(256);
    std::vector<char> buf(1 << 16);
    while (!FDone) {
      const int n = epoll_wait(FEpoll, events.data(), int(events.size()), 50);
      for (int k = 0; k < n; ++k) {
        const size_t i = events[size_t(k)].data.u64;
        ssize_t got;
        while ((got = recv(FSocks[i], buf.data(), buf.size(), 0)) > 0) Take(FState[i], buf.data(), size_t(got));
        if (got == 0 || (got < 0 && errno != EAGAIN)) {
          FState[i].Ended = true;
          epoll_ctl(FEpoll, EPOLL_CTL_DEL, FSocks[i], nullptr);
        }
      }
    }
  }
  // Head: '#', payload length (LE16), 0; then the payload and two CRC bytes.
  static void Take(TState& AState, const char* AData, size_t ASize) {
    while (ASize > 0) {
      if (AState.Skip == 0) {
        AState.Head[AState.HeadLen++] = static_cast<unsigned char>(*AData++);
        --ASize;
        if (AState.HeadLen < 4) continue;
        const size_t len = AState.Head[1] | size_t(AState.Head[2]) << 8;
        AState.HeadLen = 0;
        AState.Skip = len + 2;
        AState.Long = len > 60000;
        continue;
      }
      const size_t used = std::min(ASize, AState.Skip);
      AState.Skip -= used;
      AData += used;
      ASize -= used;
      if (AState.Skip == 0 && AState.Long) AState.Lines++;
    }
  }

  std::vector<int> FSocks;
  std::vector<TState> FState;
  int FEpoll = -1;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// 1 100 clients reading as fast as they can and 4 that never read, while a
// client sends 65 kB log texts that reach them all: one text for everybody
// is more than the bound over all sessions (64 MiB) before any of it is sent,
// yet only the clients that never read are closed, each once it holds the
// bound of its own; the reset leaves nothing of them in the kernel.
TEST_F(Crowd, LongLinesForAllCloseOnlyClientsThatDoNotRead) {
  const int kReaders = 1100, kStalled = 4, kMaxLines = 400;
  e2e::TClient speaker;
  Connect(speaker);
  std::vector<int> readers, stalled;
  for (int i = 0; i < kReaders; ++i) {
    readers.push_back(ConnectRaw());
    ASSERT_GE(readers.back(), 0) << "reader " << i << ": " << strerror(errno);
  }
  // Last, so that their sessions tend to come late in the gateway's walk.
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(ConnectRaw(4096));
    ASSERT_GE(stalled.back(), 0);
  }
  ASSERT_TRUE(speaker.WaitLog("* CONNECT: " + Url(LocalPort(stalled.back())), 60000));
  TReaders reading(readers);

  std::set<std::string> closed;  // the URLs the gateway ended for overflow
  size_t seenLogs = 0;
  int lines = 0;
  while (closed.size() < size_t(kStalled) && lines < kMaxLines) {
    ++lines;
    const std::string head = "line " + std::to_string(lines) + " ";
    ASSERT_TRUE(speaker.Send(0, head + std::string(65000, 'l')));
    ASSERT_TRUE(speaker.WaitLog(head, 60000)) << head;
    ASSERT_TRUE(orvtest::WaitUntil([&] { return reading.FewestLines() >= lines || reading.Ended() > 0; }, 60000))
        << head;
    ASSERT_EQ(reading.Ended(), 0) << "a reading client was closed by " << head;
    for (; seenLogs < speaker.Logs.size(); ++seenLogs) {
      const std::string& l = speaker.Logs[seenLogs];
      const size_t end = l.find(" => (-4) Send queue overflow");
      if (l.rfind("* DONE: ", 0) == 0 && end != std::string::npos) closed.insert(l.substr(8, end - 8));
    }
  }
  std::printf("%d lines of 65 kB to %d clients; %zu closed for overflow\n", lines, kReaders + kStalled + 1,
              closed.size());
  std::set<std::string> stalledUrls;
  for (int s : stalled) stalledUrls.insert(Url(LocalPort(s)));
  EXPECT_EQ(closed, stalledUrls);
  EXPECT_EQ(reading.FewestLines(), lines);
  for (int s : stalled) {
    EXPECT_TRUE(orvtest::WaitUntil([&] { return GatewaySockets(s).empty(); }, 5000));
    size_t absorbed = 0;
    EXPECT_EQ(ReadToEnd(s, 10000, &absorbed), ECONNRESET);
    close(s);
  }
  EXPECT_EQ(Count(G.Log(), "Send queue overflow"), size_t(kStalled));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  for (int s : readers) close(s);
}

}  // namespace
}  // namespace clients
