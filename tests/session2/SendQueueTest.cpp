// The send queue: what the socket does not take is sent later, whole and in
// order; a peer that stops reading is closed at the bound, others go on.
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Net.h"
#include "SessionFixture.h"
#include "Stream.h"

using orvtest::ExpectReset;
using orvtest::SendNext;
using orvtest::StreamByte;
using orvtest::TPair;
using orvtest::TReader;
using orvtest::TSmallPair;
using orvtest::TProbe;
using orvtest::TRecord;

namespace {

class SendQueueTest : public orvtest::TLoopTest {
 protected:
  void TearDown() override {
    orvtest::TLoopTest::TearDown();
    orvtcp2::TSession::MaxSendQueueTotal = FSavedTotal;
  }
  // As SendNext, the bytes handed over as one to three pieces cut at random.
  static size_t SendNextPieces(orvtcp2::TSession* ASession, size_t& AOffset, size_t ASize,
                               unsigned& ASeed) {
    std::string chunk(ASize, '\0');
    for (size_t k = 0; k < ASize; k++) chunk[k] = StreamByte(AOffset + k);
    ASeed = ASeed * 1103515245u + 12345u;
    const int count = 1 + static_cast<int>(ASeed % 3);
    const size_t cut1 = count > 1 ? (ASeed >> 8) % (ASize + 1) : ASize;
    const size_t cut2 = count > 2 ? cut1 + (ASeed >> 16) % (ASize - cut1 + 1) : ASize;
    iovec parts[3] = {{&chunk[0], cut1}, {&chunk[cut1], cut2 - cut1}, {&chunk[cut2], ASize - cut2}};
    size_t r = ASession->SendBuffers(parts, count);
    if (r == ASize) AOffset += ASize;
    return r;
  }

 private:
  size_t FSavedTotal = orvtcp2::TSession::MaxSendQueueTotal;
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

// A session that sends on the way once a callback would hold more than
// AEarlyAt bytes (0: everything after the callback).
class TEarlyProbe : public TProbe {
 public:
  TEarlyProbe(std::shared_ptr<TRecord> ARecord, int ASock, size_t AEarlyAt)
      : TProbe(std::move(ARecord), ASock, -1, "raw://early:1") {
    FSendEarlyAt = AEarlyAt;
  }
};

// Bursts of the stream written in pieces, with and without early sends:
// inside one callback an early-sending session holds no more than its
// threshold while the socket takes it, the other one holds everything; a
// slow reader gets every byte in order.
TEST_F(SendQueueTest, PiecesAndEarlySendsKeepTheStreamWhole) {
  for (size_t earlyAt : {size_t(0), size_t(16u << 10)}) {
    SCOPED_TRACE("early at " + std::to_string(earlyAt));
    TPair pair;
    auto rec = std::make_shared<TRecord>();
    TEarlyProbe* s = new TEarlyProbe(rec, pair.Server, earlyAt);
    size_t offset = 0;
    unsigned seed = 7;
    // One callback's worth, before the reader starts: 40 frames of 1000 bytes.
    for (int i = 0; i < 40; i++) ASSERT_EQ(1000u, SendNextPieces(s, offset, 1000, seed));
    if (earlyAt)
      EXPECT_LE(s->SendQueueSize(), earlyAt);
    else
      EXPECT_EQ(40000u, s->SendQueueSize());

    const size_t total = 6u << 20;
    TReader reader(pair.Client, 50);
    ASSERT_TRUE(RunUntil(
        [&] {
          while (offset < total && s->SendQueueSize() < (1u << 20)) {
            seed = seed * 1103515245u + 12345u;
            const size_t n = std::min<size_t>(total - offset, 1 + (seed >> 8) % 150000);
            if (SendNextPieces(s, offset, n, seed) != n) return true;
          }
          return reader.Got == total;
        },
        60000));
    EXPECT_EQ(total, reader.Got.load());
    EXPECT_FALSE(reader.Mismatch);
    EXPECT_EQ(0, rec->Dones);
    EXPECT_EQ(0u, orvtcp2::TSession::SendQueueTotal());
    s->Close();
    ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
  }
}

// Over all sessions the queues hold at most MaxSendQueueTotal. A send that
// would pass it first offers every queue to its socket, then closes the
// session whose socket refuses the most: another one first, the sender
// itself once it is that one; a reading peer is never the one.
TEST_F(SendQueueTest, TotalBoundClosesTheSessionWhoseSocketRefusesTheMost) {
  orvtcp2::TSession::MaxSendQueue = 64u << 20;
  orvtcp2::TSession::MaxSendQueueTotal = 2u << 20;
  TSmallPair aPair, bPair;
  TPair livePair;
  const int serverPort = orvtest::LocalPort(aPair.Server);
  const int bServerPort = orvtest::LocalPort(bPair.Server);
  auto aRec = std::make_shared<TRecord>(), bRec = std::make_shared<TRecord>();
  auto liveRec = std::make_shared<TRecord>();
  TProbe* a = new TProbe(aRec, aPair.Server, -1, "raw://a:1");
  TProbe* b = new TProbe(bRec, bPair.Server, -1, "raw://b:1");
  TProbe* live = new TProbe(liveRec, livePair.Server, -1, "raw://live:1");
  TReader reader(livePair.Client, 0);
  size_t aOffset = 0, bOffset = 0, liveOffset = 0;
  auto bounded = [&] { return orvtcp2::TSession::SendQueueTotal() <= (2u << 20); };

  // No pass of the loop yet: what a sends stays queued, 1.5 MiB, none of it
  // offered to its socket.
  for (int i = 0; i < 24; i++) ASSERT_EQ(65536u, SendNext(a, aOffset, 65536));
  ASSERT_EQ(1536u << 10, a->SendQueueSize());
  // b's sends pass the bound once its socket takes no more: a's queue is
  // offered, its socket refuses the most, and a is closed; b's send goes
  // through.
  for (int i = 0; i < 4096 && aRec->CloseCalls == 0; i++) {
    ASSERT_EQ(65536u, SendNext(b, bOffset, 65536)) << i;
    ASSERT_TRUE(bounded());
  }
  ASSERT_EQ(1, aRec->CloseCalls);
  unsigned long offered = 0;
  ioctl(aPair.Client, FIONREAD, &offered);
  EXPECT_GT(offered, 0u) << "a was closed before its queue was offered";
  EXPECT_EQ(0u, a->SendQueueSize());
  EXPECT_EQ(static_cast<size_t>(-1), SendNext(a, aOffset, 1));
  // The reading peer gets its share while b fills up; then b refuses the
  // most and its own send closes it.
  size_t bResult = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        if (liveOffset < (8u << 20) && live->SendQueueSize() < (256u << 10)) {
          EXPECT_EQ(65536u, SendNext(live, liveOffset, 65536));
        }
        if (bResult == 0) {
          const size_t r = SendNext(b, bOffset, 65536);
          if (r != 65536) bResult = r;
        }
        EXPECT_TRUE(bounded());
        return bRec->Deleted && aRec->Deleted && reader.Got == (8u << 20);
      },
      30000));
  EXPECT_EQ(static_cast<size_t>(-1), bResult);
  for (const auto& rec : {aRec, bRec}) {
    EXPECT_EQ(1, rec->Dones);
    EXPECT_EQ(-4, rec->DoneRes);
    EXPECT_EQ("Send queue overflow", rec->DoneText);
  }
  EXPECT_EQ(0, liveRec->Dones);
  EXPECT_FALSE(reader.Mismatch);
  live->Close();
  ASSERT_TRUE(RunUntil([&] { return liveRec->Deleted; }));
  EXPECT_EQ(0u, orvtcp2::TSession::SendQueueTotal());
  ExpectReset(aPair.Client, serverPort);
  ExpectReset(bPair.Client, bServerPort);
}

// A broadcast of long lines in one pass, as the log sends them: the queues
// filled before the bound was reached were never offered to their sockets.
// The readers' sockets take what they are offered, so no reader is closed;
// the peer that never reads is, once what its socket refuses passes the bound.
TEST_F(SendQueueTest, BytesNeverOfferedCloseNoReadingPeer) {
  const size_t kChunk = 65536, kBound = 384u << 10;  // the bound: six readers' chunks
  const int kReaders = 8;
  orvtcp2::TSession::MaxSendQueue = 64u << 20;
  orvtcp2::TSession::MaxSendQueueTotal = kBound;
  struct TLive {
    TPair Pair;
    std::shared_ptr<TRecord> Rec = std::make_shared<TRecord>();
    TProbe* Session = nullptr;
    std::unique_ptr<TReader> Reader;
    size_t Offset = 0;
  };
  std::vector<std::unique_ptr<TLive>> readers;
  for (int i = 0; i < kReaders; i++) {
    readers.push_back(std::make_unique<TLive>());
    TLive& l = *readers.back();
    const int roomy = 1 << 20;  // a chunk fits whatever the reader's pace
    setsockopt(l.Pair.Server, SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
    l.Session = new TProbe(l.Rec, l.Pair.Server, -1, "raw://reader:" + std::to_string(i));
    l.Reader = std::make_unique<TReader>(l.Pair.Client, 0);
  }
  TSmallPair stuckPair;
  const int stuckServerPort = orvtest::LocalPort(stuckPair.Server);
  auto stuckRec = std::make_shared<TRecord>();
  TProbe* stuck = new TProbe(stuckRec, stuckPair.Server, -1, "raw://stuck:1");
  size_t stuckOffset = 0, stuckResult = 0;
  for (int round = 0; round < 100 && stuckResult == 0; round++) {
    // One pass: every reader, then the stuck peer.
    for (auto& l : readers) ASSERT_EQ(kChunk, SendNext(l->Session, l->Offset, kChunk)) << round;
    const size_t r = SendNext(stuck, stuckOffset, kChunk);
    if (r != kChunk) stuckResult = r;
    ASSERT_LE(orvtcp2::TSession::SendQueueTotal(), kBound);
    for (auto& l : readers) ASSERT_EQ(0, l->Rec->CloseCalls) << l->Session->Url << ", round " << round;
    ASSERT_TRUE(RunUntil([&] {
      for (auto& l : readers)
        if (l->Reader->Got != l->Offset) return false;
      return true;
    }, 20000)) << round;
  }
  EXPECT_EQ(static_cast<size_t>(-1), stuckResult);
  ASSERT_TRUE(RunUntil([&] { return stuckRec->Deleted; }));
  EXPECT_EQ(-4, stuckRec->DoneRes);
  ExpectReset(stuckPair.Client, stuckServerPort);
  for (auto& l : readers) {
    EXPECT_EQ(0, l->Rec->Dones);
    EXPECT_FALSE(l->Reader->Mismatch);
    l->Session->Close();
  }
  ASSERT_TRUE(RunUntil([&] { return TProbe::Live() == 0; }));
}

// Pieces that pass the bound on an empty queue go to the socket at once;
// what it does not take is queued from inside whichever piece it stopped
// in, or the session is closed when that is more than the bound. Either way
// the reader gets an intact prefix of the stream, the whole of it when
// nothing overflowed.
TEST_F(SendQueueTest, PiecesCutWhereTheSocketStopsTaking) {
  orvtcp2::TSession::MaxSendQueue = 16u << 10;
  TSmallPair pair;
  auto rec = std::make_shared<TRecord>();
  TProbe* s = new TProbe(rec, pair.Server, -1, "raw://small:1");
  TReader reader(pair.Client, 20);
  const size_t total = 4u << 20;
  size_t offset = 0;
  unsigned seed = 11;
  bool overflowed = false;
  size_t last = 0;  // size of the last pieces offered
  ASSERT_TRUE(RunUntil(
      [&] {
        if (!overflowed && offset < total && s->SendQueueSize() == 0) {
          seed = seed * 1103515245u + 12345u;
          last = std::min<size_t>(total - offset, 1 + (seed >> 8) % (48u << 10));
          overflowed = SendNextPieces(s, offset, last, seed) != last;
        }
        return overflowed ? rec->Deleted : reader.Got == total;
      },
      60000));
  if (overflowed) {
    EXPECT_EQ(-4, rec->DoneRes);
    // The reset ends the stream where the kernel had got to: a prefix of
    // what the session accepted and what the socket took of the last pieces.
    reader.Thread.join();
    EXPECT_EQ(ECONNRESET, reader.EndError);
    EXPECT_LE(reader.Got, offset + last);
  } else {
    EXPECT_EQ(0, rec->Dones);
    s->Close();
    ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
  }
  EXPECT_FALSE(reader.Mismatch);
}

// At the end of the process, once the loop has stopped, the drain sends what
// a slow but steady reader is owed, then the end of the stream; it gives up
// on a peer that reads nothing once its time is up, and that connection ends
// with a reset, which leaves nothing in the kernel.
TEST(SendQueueDrainTest, SlowReaderGetsEverythingStuckPeerIsReset) {
  const size_t total = 3u << 20;
  // Small socket buffers on the slow pair: its kernel takes a small part.
  TSmallPair slowPair;
  TPair stuckPair;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    event_base* base = event_base_new();
    orvtcp2::TSession::Init(base);
    orvtcp2::TSession::MaxSendQueue = 64u << 20;
    TProbe* slow = new TProbe(std::make_shared<TRecord>(), slowPair.Server, -1, "raw://slow:1");
    TProbe* stuck = new TProbe(std::make_shared<TRecord>(), stuckPair.Server, -1, "raw://stuck:1");
    // More for the stuck peer than its kernel buffers take.
    std::string chunk(65536, '\0');
    for (size_t offset = 0; offset < 4 * total; offset += chunk.size()) {
      for (size_t k = 0; k < chunk.size(); k++) chunk[k] = StreamByte(offset + k);
      if (offset < total && slow->SendBuffer(chunk.data(), chunk.size()) != chunk.size()) _exit(2);
      if (stuck->SendBuffer(chunk.data(), chunk.size()) != chunk.size()) _exit(3);
    }
    orvtcp2::TSession::DrainSendQueues(3000);
    _exit(slow->SendQueueSize() == 0 && stuck->SendQueueSize() > 0 ? 0 : 1);
  }
  const int stuckServerPort = orvtest::LocalPort(stuckPair.Server);
  close(slowPair.Server);
  close(stuckPair.Server);
  size_t got = 0;
  bool mismatch = false;
  char buf[16384];
  ssize_t n;
  for (;;) {
    n = recv(slowPair.Client, buf, sizeof(buf), 0);
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; k++) mismatch |= buf[k] != StreamByte(got + static_cast<size_t>(k));
    got += static_cast<size_t>(n);
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  EXPECT_EQ(0, n) << strerror(errno);  // the end of the stream, no reset
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(total, got);
  EXPECT_FALSE(mismatch);
  close(slowPair.Client);
  ExpectReset(stuckPair.Client, stuckServerPort);
}

}  // namespace
