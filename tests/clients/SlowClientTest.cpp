// A subscribed client that stops reading while traps flow: the gateway bounds
// what it holds for that client and closes it, while a reading subscriber
// gets every trap.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "Harness.h"
#include "V1Sender.h"
#include "Wait.h"

namespace clients {
namespace {

using ::testing::HasSubstr;

// The sequence number a decoded trap carries as its first integer value.
int SeqOf(const std::string& ATrap) {
  static const std::regex seq(R"("i": (-?\d+), "name": "[^"]*", "oid": "\.1\.3\.6\.1\.4\.1\.32473\.1\.1\.1")");
  std::smatch m;
  return std::regex_search(ATrap, m, seq) ? std::stoi(m[1]) : -1;
}

TEST_F(ClientsTest, StuckSubscriberIsClosedAndOthersGetEveryTrap) {
  e2e::TClient healthy;
  Connect(healthy);
  Subscribe(healthy, "public");

  // The stuck client subscribes, then never reads again; its small receive
  // buffer keeps the kernel from absorbing much of what is sent to it.
  int stuck = ConnectRaw(4096);
  ASSERT_GE(stuck, 0);
  const std::string stuckUrl = Url(LocalPort(stuck));
  std::string sub = orvtest::EncodeMessage(3, R"({"cmd": 5, "user": [{"community": "public"}]})");
  ASSERT_EQ(send(stuck, sub.data(), sub.size(), MSG_NOSIGNAL), ssize_t(sub.size()));
  ASSERT_TRUE(healthy.WaitLog("OrvCTRL session '" + stuckUrl + "' assigned to SNMP community 'public'"));

  // 4 kB of text per trap: some 1000 traps pass the 4 MiB bound. The sender
  // stays at most a few traps ahead of the healthy client, so the gateway's
  // UDP buffer never overflows and no trap is lost on the way in.
  TV1Trap trap;
  trap.Text = std::string(4000, 'x');
  TV1Sender sender;
  const int kWindow = 8, kMax = 4000, kAfter = 50;
  const std::string overflow = "* DONE: " + stuckUrl + " => (-4) Send queue overflow";
  int sent = 0, received = 0, closedAt = -1;
  long inGatewayKernel = 0;  // bytes the gateway's socket to the stuck client held, last seen
  size_t seenLogs = 0;
  bool inOrder = true;
  std::vector<size_t> trapBytes;  // body size of each trap received, by sequence
  auto take = [&](const std::string& ABody) {
    inOrder &= SeqOf(ABody) == ++received;
    trapBytes.push_back(ABody.size());
  };
  while (sent < kMax && (closedAt < 0 || sent < closedAt + kAfter)) {
    while (sent - received < kWindow && sent < kMax) ASSERT_TRUE(sender.Send(trap.Encode(++sent)));
    std::string body = healthy.NextCommand(60000);
    ASSERT_FALSE(body.empty()) << "no trap after " << received << " of " << sent;
    take(body);
    for (; closedAt < 0 && seenLogs < healthy.Logs.size(); ++seenLogs)
      if (healthy.Logs[seenLogs] == overflow) closedAt = sent;
    if (closedAt < 0)
      for (const orvtest::TTcpSocket& t : GatewaySockets(stuck)) inGatewayKernel = t.TxQueue;
  }
  while (received < sent) {
    std::string body = healthy.NextCommand(60000);
    ASSERT_FALSE(body.empty()) << "no trap after " << received << " of " << sent;
    take(body);
  }
  ASSERT_GT(closedAt, 0) << "the stuck client was never closed after " << sent << " traps";
  EXPECT_TRUE(inOrder);
  ASSERT_TRUE(healthy.WaitLog("OrvCTRL session '" + stuckUrl + "' removed from SNMP community 'public'"));

  // Every trap the gateway logged as sent to the healthy client arrived, and
  // with the window no trap was lost: that is every trap sent.
  std::string log = G.Log();
  size_t logged = Count(log, "sent to '" + Url(healthy) + "'");
  EXPECT_EQ(size_t(received), logged);
  EXPECT_EQ(received, sent);
  // Nothing more went to the stuck client after its close.
  size_t toStuck = Count(log, "sent to '" + stuckUrl + "'");
  EXPECT_LT(toStuck, size_t(closedAt));
  EXPECT_EQ(Count(log, overflow), 1u);

  // The close resets the connection: the gateway's socket is gone at once,
  // with what it held, and no FIN-WAIT-1 keeps it; the stuck client reads
  // what its own kernel took, then the reset.
  EXPECT_TRUE(orvtest::WaitUntil([&] { return GatewaySockets(stuck).empty(); }, 5000));
  size_t absorbed = 0;
  EXPECT_EQ(ReadToEnd(stuck, 10000, &absorbed), ECONNRESET);
  close(stuck);

  // What the gateway held unsent for the stuck client when it closed it:
  // every frame meant for it (its status, the log lines from its CONNECT line
  // up to its close, traps 1 to toStuck, one text for every subscriber) less
  // what reached the kernel: the stuck client's and the gateway's socket (a
  // full socket to a peer that reads nothing holds its last count until the
  // close). That is the bound, give or take the frame that
  // passed it and the lines logged between that frame and the close; and one
  // read event routes every trap waiting (at most the window), so the traps
  // after that frame in the same event are logged as sent to it but were
  // never queued.
  size_t meant = 10 + 60;  // status frame: frame and payload heads, ~60 bytes of JSON
  bool live = false;
  for (const auto& l : healthy.Logs) {
    if (l == "* CONNECT: " + stuckUrl) live = true;
    if (l == overflow) break;
    if (live) meant += 6 + 4 + l.size() + 1;
  }
  for (size_t i = 0; i < toStuck && i < trapBytes.size(); ++i) meant += 6 + 4 + trapBytes[i];
  const double kBound = 4 * 1024 * 1024;
  double held = double(meant) - double(absorbed) - double(inGatewayKernel);
  const double kSameEvent = (kWindow - 1) * (6 + 4 + trap.Text.size() + 1024.0);
  EXPECT_GE(held, kBound - 16 * 1024) << "held " << held << " bytes for the stuck client";
  EXPECT_LE(held, kBound + 16 * 1024 + kSameEvent)
      << "held " << held << " bytes for the stuck client";
  RecordProperty("traps_until_close", closedAt);
  RecordProperty("kernel_absorbed_bytes", int(absorbed + size_t(inGatewayKernel)));
  std::printf("stuck client closed after %d traps (%zu sent to it); %zu bytes meant for it, %zu in its"
              " kernel buffers and %ld in the gateway's, %.0f held by the gateway; %d traps\n",
              closedAt, toStuck, meant, absorbed, inGatewayKernel, held, sent);

  // The gateway goes on serving.
  ASSERT_TRUE(healthy.Command(R"({"cmd": 8})"));
  EXPECT_EQ(healthy.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// A client that has not read for a while holds some MB in the gateway when
// the service manager stops it; reading from the last log line on (at once:
// the drain lasts one second, and a loaded test machine is slow enough), it
// still gets every line meant for it, the shut-down lines and "Bye!".
// Whether the last few kB of the log file hold ANeedle: the file holds MB
// here, and the drain after "Bye!" lasts one second, so the wait must be cheap.
bool LogTailHolds(const e2e::TGateway& AGateway, const std::string& ANeedle) {
  std::ifstream in(AGateway.Dir + "/orvtrap.log", std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size <= 0) return false;
  in.seekg(std::max<std::streamoff>(0, size - 4096));
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return tail.find(ANeedle) != std::string::npos;
}

TEST_F(ClientsTest, StopDeliversWhatIsQueuedToASlowReader) {
  int slow = ConnectRaw(0);
  ASSERT_GE(slow, 0);
  // Its own 60 kB texts come back to it, as every log line does: 7 MB, of
  // which the kernel takes some 4 MB and the gateway holds the rest.
  const int kTexts = 117;
  for (int i = 0; i < kTexts; ++i) {
    const std::string frame = orvtest::EncodeMessage(0, "text " + std::to_string(i) + " " + std::string(60000, 's'));
    ASSERT_EQ(send(slow, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
  }
  ASSERT_TRUE(G.WaitLog("text " + std::to_string(kTexts - 1) + " "));

  // The second after "Bye!" is all the gateway gives: the reading is made
  // cheap (room for everything beforehand, large reads, no poll between them).
  std::string in;
  in.reserve(size_t(kTexts) * 61000);
  std::vector<char> buf(1 << 20);
  const timeval hang = {10, 0};
  ASSERT_EQ(setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang), 0);
  int stopped = -1;
  std::thread stop([&] { stopped = G.Stop(); });
  const bool bye = orvtest::WaitUntil([&] { return LogTailHolds(G, "Bye!"); }, 60000, std::chrono::milliseconds(1));
  ssize_t n = 0;
  while (bye && (n = recv(slow, buf.data(), buf.size(), 0)) > 0) in.append(buf.data(), size_t(n));
  stop.join();
  ASSERT_TRUE(bye) << "no \"Bye!\"";
  ASSERT_EQ(n, 0) << "nothing more after " << in.size() << " bytes: " << strerror(errno);
  close(slow);
  EXPECT_EQ(stopped, 0) << G.RunnerOutput();

  std::vector<orvtest::TFrame> frames;
  ASSERT_TRUE(TakeFrames(in, frames));
  EXPECT_TRUE(in.empty());
  std::vector<std::string> texts;
  for (const orvtest::TFrame& f : frames)
    if (f.ID == 0) texts.push_back(f.Body.substr(0, f.Body.find('\0')));
  for (int i = 0; i < kTexts; ++i) {
    const std::string head = "text " + std::to_string(i) + " ";
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [&](const std::string& t) { return t.rfind(head, 0) == 0; }),
              1)
        << head;
  }
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 3], "SNMP trap receiver#0 stopped");
  EXPECT_EQ(texts[texts.size() - 2], "SNMP trap receiver#1 stopped");
  EXPECT_EQ(texts.back(), "Bye!");
}

}  // namespace
}  // namespace clients
