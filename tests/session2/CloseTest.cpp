// The socket of an ended session: a peer that reads gets every byte, then
// the end of the stream; the socket of a peer that takes nothing is reset a
// second after the end, and at once when the session's own queue held bytes
// its socket had refused. Either way no socket stays in FIN-WAIT-1 holding
// bytes for a peer that does not read.
#include <memory>

#include "Net.h"
#include "SessionFixture.h"
#include "Stream.h"

namespace {

using orvtest::TProbe;
using orvtest::TRecord;

const int kFinWait1 = 4;  // /proc/net/tcp's state number

class CloseTest : public orvtest::TLoopTest {
 protected:
  // A session whose socket has taken ATotal bytes of the stream and holds
  // them: its peer receives into a few kB only.
  TProbe* Holding(orvtest::TBufferedPair& APair, const std::shared_ptr<TRecord>& ARecord, size_t ATotal) {
    TProbe* s = new TProbe(ARecord, APair.Server, -1, "raw://holding:1");
    size_t offset = 0;
    while (offset < ATotal) EXPECT_EQ(65536u, orvtest::SendNext(s, offset, 65536));
    EXPECT_TRUE(RunUntil([&] { return s->SendQueueSize() == 0; }));
    return s;
  }
  // The server's side of APair as /proc/net/tcp shows it.
  static std::vector<orvtest::TTcpSocket> ServerSide(const orvtest::TBufferedPair& APair, int AServerPort) {
    return orvtest::TcpSockets(AServerPort, orvtest::LocalPort(APair.Client));
  }
};

TEST_F(CloseTest, EndedSessionWaitsForItsPeerToReadThenEndsTheStream) {
  const size_t total = 512u << 10;
  orvtest::TBufferedPair pair(4096, 2 << 20);
  const int serverPort = orvtest::LocalPort(pair.Server);
  auto rec = std::make_shared<TRecord>();
  TProbe* s = Holding(pair, rec, total);
  s->Close();
  ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
  // The session is gone; its socket waits for the peer, the end of the
  // stream behind the bytes.
  const auto waiting = ServerSide(pair, serverPort);
  ASSERT_EQ(1u, waiting.size());
  EXPECT_EQ(kFinWait1, waiting[0].State);
  EXPECT_GT(waiting[0].TxQueue, 0);

  orvtest::TReader reader(pair.Client, 0);
  ASSERT_TRUE(RunUntil([&] { return reader.Ended.load(); }));
  EXPECT_EQ(total, reader.Got.load());
  EXPECT_EQ(0, reader.EndError.load());
  EXPECT_FALSE(reader.Mismatch);
  for (const orvtest::TTcpSocket& t : ServerSide(pair, serverPort)) EXPECT_EQ(0, t.TxQueue);
}

TEST_F(CloseTest, EndedSessionResetsAPeerThatTakesNothing) {
  orvtest::TBufferedPair pair(4096, 2 << 20);
  const int serverPort = orvtest::LocalPort(pair.Server);
  auto rec = std::make_shared<TRecord>();
  TProbe* s = Holding(pair, rec, 512u << 10);
  s->Close();
  ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
  ASSERT_FALSE(ServerSide(pair, serverPort).empty());
  // A second or so later the socket is gone with what it held.
  EXPECT_TRUE(RunUntil([&] { return ServerSide(pair, serverPort).empty(); }, 20000));
  orvtest::ExpectReset(pair.Client, serverPort);
}

TEST_F(CloseTest, BytesTheSocketRefusedResetTheConnectionAtOnce) {
  orvtest::TSmallPair pair;
  const int serverPort = orvtest::LocalPort(pair.Server);
  auto rec = std::make_shared<TRecord>();
  TProbe* s = new TProbe(rec, pair.Server, -1, "raw://refused:1");
  size_t offset = 0;
  for (int i = 0; i < 16; i++) ASSERT_EQ(65536u, orvtest::SendNext(s, offset, 65536));
  s->Close();
  ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
  EXPECT_EQ(0, rec->DoneRes);
  orvtest::ExpectReset(pair.Client, serverPort);  // with no further pass of the loop
}

}  // namespace
