// The send queue: what the socket does not take is sent later, whole and in
// order; a peer that stops reading is closed at the bound, others go on.
#include <atomic>

#include "SessionFixture.h"

using orvtest::TPair;
using orvtest::TProbe;
using orvtest::TRecord;

namespace {

// Byte i of the test stream.
char StreamByte(size_t i) { return static_cast<char>((i * 131) ^ (i >> 11)); }

// Reads everything from ASock until it closes, checking the stream's bytes.
struct TReader {
  TReader(int ASock, int APauseMicros) : Sock(ASock) {
    Thread = std::thread([this, APauseMicros] {
      char buf[16384];
      for (;;) {
        ssize_t n = recv(Sock, buf, sizeof(buf), 0);
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; k++)
          if (buf[k] != StreamByte(Got + static_cast<size_t>(k))) Mismatch = true;
        Got += static_cast<size_t>(n);
        if (APauseMicros) std::this_thread::sleep_for(std::chrono::microseconds(APauseMicros));
      }
    });
  }
  ~TReader() {
    shutdown(Sock, SHUT_RDWR);
    Thread.join();
    close(Sock);
  }
  int Sock;
  std::atomic<size_t> Got{0};
  std::atomic<bool> Mismatch{false};
  std::thread Thread;
};

class SendQueueTest : public orvtest::TLoopTest {
 protected:
  // Sends the next ASize bytes of the stream on ASession; returns its result.
  static size_t SendNext(orvtcp2::TSession* ASession, size_t& AOffset, size_t ASize) {
    std::string chunk(ASize, '\0');
    for (size_t k = 0; k < ASize; k++) chunk[k] = StreamByte(AOffset + k);
    size_t r = ASession->SendBuffer(chunk.data(), chunk.size());
    if (r == ASize) AOffset += ASize;
    return r;
  }
};

TEST_F(SendQueueTest, SlowReaderGetsTwentyMegabytesWholeAndInOrder) {
  const size_t total = 20u << 20;
  TPair pair;
  auto rec = std::make_shared<TRecord>();
  TProbe* s = new TProbe(rec, pair.Server, -1, "raw://x:1");
  TReader reader(pair.Client, 100);
  size_t offset = 0;
  size_t peak = 0;
  unsigned seed = 1;
  ASSERT_TRUE(RunUntil(
      [&] {
        // Produce in bursts of uneven sizes while the queue stays modest.
        while (offset < total && s->SendQueueSize() < (1u << 20)) {
          seed = seed * 1103515245u + 12345u;
          size_t n = std::min<size_t>(total - offset, 1 + (seed >> 8) % 200000);
          if (SendNext(s, offset, n) != n) return true;
        }
        peak = std::max(peak, s->SendQueueSize());
        return reader.Got == total;
      },
      60000));
  EXPECT_EQ(total, offset);
  EXPECT_EQ(total, reader.Got.load());
  EXPECT_FALSE(reader.Mismatch);
  EXPECT_GT(peak, 0u) << "the queue was never used";
  EXPECT_EQ(0, rec->Dones);
  s->Close();
  ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
}

TEST_F(SendQueueTest, StuckPeerIsClosedAtTheBoundWhileAnotherKeepsReceiving) {
  orvtcp2::TSession::MaxSendQueue = 1u << 20;
  TPair stuckPair, livePair;
  auto stuckRec = std::make_shared<TRecord>();
  auto liveRec = std::make_shared<TRecord>();
  TProbe* stuck = new TProbe(stuckRec, stuckPair.Server, -1, "raw://stuck:1");
  TProbe* live = new TProbe(liveRec, livePair.Server, -1, "raw://live:1");
  TReader reader(livePair.Client, 0);
  const size_t total = 8u << 20;
  size_t stuckOffset = 0, liveOffset = 0;
  size_t overflowResult = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        if (!stuckRec->Deleted && stuckRec->Dones == 0 && overflowResult == 0) {
          size_t r = SendNext(stuck, stuckOffset, 65536);
          if (r != 65536) overflowResult = r;
        }
        if (liveOffset < total && live->SendQueueSize() < (512u << 10)) {
          EXPECT_EQ(65536u, SendNext(live, liveOffset, 65536));
        }
        return stuckRec->Deleted && reader.Got == total;
      },
      30000));
  EXPECT_EQ(static_cast<size_t>(-1), overflowResult);
  EXPECT_EQ(1, stuckRec->Dones);
  EXPECT_EQ(-4, stuckRec->DoneRes);
  EXPECT_EQ("Send queue overflow", stuckRec->DoneText);
  EXPECT_FALSE(reader.Mismatch);
  EXPECT_EQ(0, liveRec->Dones);
  live->Close();
  ASSERT_TRUE(RunUntil([&] { return liveRec->Deleted; }));
  close(stuckPair.Client);
}

}  // namespace
