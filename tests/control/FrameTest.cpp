// The frame codec: CRC, the frames sent byte for byte, and the parser fed
// with the stream cut at every point, with errors, and with a large frame.
#include <random>

#include "Harness.h"

namespace orvtest {
namespace {

using orvctrl::TSessionProbe;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

// A session without a socket, owned by the test, whose parser is fed directly.
struct ParserTest : ControlTest {
  orvctrl::TSession* S = nullptr;
  void SetUp() override {
    ControlTest::SetUp();
    orvctrl::Server = nullptr;  // keep log lines off the parser's owner
    S = new orvctrl::TSession(0, "raw://10.0.0.5:999", Srv);
  }
  void TearDown() override {
    delete S;
    ControlTest::TearDown();
  }
  std::vector<std::pair<unsigned, std::string>> Got() const {
    std::vector<std::pair<unsigned, std::string>> out;
    for (const TRecord& r : Srv->Messages) out.emplace_back(r.ID, r.Body);
    return out;
  }
};

TEST_F(ParserTest, Crc16XmodemCheckValueAndContinuation) {
  EXPECT_EQ(TSessionProbe::Crc(0, "123456789") & 0xFFFF, 0x31C3);
  EXPECT_EQ(TSessionProbe::Crc(TSessionProbe::Crc(0, "1234"), "56789") & 0xFFFF, 0x31C3);
  EXPECT_EQ(TSessionProbe::Crc(0x1234, ""), 0x1234);
  // Against a bit-by-bit reference: random data, lengths, split points and
  // initial values (bits above 15 carry no meaning).
  std::mt19937 rnd(7);
  for (int i = 0; i < 500; ++i) {
    std::string data(rnd() % 300, '\0');
    for (char& c : data) c = static_cast<char>(rnd());
    size_t cut = data.empty() ? 0 : rnd() % data.size();
    uint16_t init = static_cast<uint16_t>(rnd());
    int high = static_cast<int>(rnd() % 4) << 16;
    int first = TSessionProbe::Crc(init | high, data.substr(0, cut));
    int crc = TSessionProbe::Crc(first, data.substr(cut));
    ASSERT_EQ(crc & 0xFFFF, Crc16(data.data(), data.size(), init)) << "case " << i;
  }
}

// The stream: MSG_LOG abc, an L = 0 frame, an empty MSG_COMMAND, a frame of
// L = 2000, id 7, a frame with a non-zero reserved byte.
std::string Stream() {
  std::string reserved = EncodeFrame(EncodePayload(3, "{\"cmd\": 8}"));
  reserved[3] = 0x5A;
  uint16_t crc = Crc16(reserved.data(), reserved.size() - 2);
  reserved[reserved.size() - 2] = static_cast<char>(crc & 0xFF);
  reserved[reserved.size() - 1] = static_cast<char>(crc >> 8);
  return Bytes({0x23, 0x08, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x61, 0x62, 0x63, 0x00, 0x04, 0x4B}) +
         Bytes({0x23, 0x00, 0x00, 0x00, 0x92, 0xAC}) +
         Bytes({0x23, 0x04, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x07, 0xE9}) +
         EncodeFrame(EncodePayload(3, std::string(1996, 'x'))) +
         EncodeFrame(EncodePayload(7, "seven")) + reserved;
}

const std::vector<std::pair<unsigned, std::string>> kStreamMessages = {
    {0, std::string("abc\0", 4)}, {3, ""}, {3, std::string(1996, 'x')},
    {7, "seven"}, {3, "{\"cmd\": 8}"}};

TEST_F(ParserTest, StreamWholeGivesEveryFrameAndTheEmptyPayload) {
  std::string s = Stream();
  EXPECT_EQ(TSessionProbe::Feed(S, s), s.size());
  EXPECT_EQ(Got(), kStreamMessages);
  ASSERT_EQ(Srv->Payloads.size(), 6u);
  EXPECT_EQ(Srv->Payloads[1], "");  // L = 0 passes the codec, not the wire rule
  EXPECT_EQ(Srv->Messages[0].Session, S);
}

TEST_F(ParserTest, StreamCutAtEveryPointGivesTheSameMessages) {
  std::string s = Stream();
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    Srv->Messages.clear();
    ASSERT_EQ(TSessionProbe::Feed(S, s.substr(0, cut)), cut);
    ASSERT_EQ(TSessionProbe::Feed(S, s.substr(cut)), s.size() - cut);
    ASSERT_EQ(Got(), kStreamMessages) << "cut at " << cut;
  }
  Srv->Messages.clear();
  for (char c : s) ASSERT_EQ(TSessionProbe::Feed(S, std::string(1, c)), 1u);
  EXPECT_EQ(Got(), kStreamMessages);
  // Random cuts into many chunks.
  srand(7);
  for (int round = 0; round < 200; ++round) {
    Srv->Messages.clear();
    for (size_t at = 0; at < s.size();) {
      size_t n = std::min(s.size() - at, static_cast<size_t>(rand() % 40));
      TSessionProbe::Feed(S, s.substr(at, n));
      at += n;
    }
    ASSERT_EQ(Got(), kStreamMessages) << "round " << round;
  }
}

TEST_F(ParserTest, LargeFrameGrowsTheBufferAndItReturnsTo1024) {
  std::string f = EncodeFrame(EncodePayload(3, std::string(1996, 'y')));
  ASSERT_EQ(f.size(), 2006u);
  EXPECT_EQ(TSessionProbe::Capacity(S), 1024u);
  TSessionProbe::Feed(S, f.substr(0, 1500));
  EXPECT_GT(TSessionProbe::Capacity(S), 1024u);
  EXPECT_TRUE(Srv->Messages.empty());
  TSessionProbe::Feed(S, f.substr(1500));
  ASSERT_EQ(Srv->Messages.size(), 1u);
  EXPECT_EQ(Srv->Messages[0].Body.size(), 1996u);
  EXPECT_EQ(TSessionProbe::Capacity(S), 1024u);
}

TEST_F(ParserTest, ErrorsDeliverFramesBeforeAndDropEverythingAfter) {
  std::string good = EncodeFrame(EncodePayload(3, "a"));
  std::string swapped = EncodeFrame(EncodePayload(3, "b"));
  std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
  std::string badMagic = good;
  badMagic[0] = '$';

  EXPECT_EQ(TSessionProbe::Feed(S, good + swapped + good), 0u);
  EXPECT_EQ(Got(), (std::vector<std::pair<unsigned, std::string>>{{3, "a"}}));
  EXPECT_EQ(TSessionProbe::Feed(S, good), 0u);  // dead from now on
  EXPECT_EQ(Srv->Messages.size(), 1u);

  auto* s2 = new orvctrl::TSession(0, "raw://10.0.0.6:1", Srv);
  EXPECT_EQ(TSessionProbe::Feed(s2, good + badMagic.substr(0, 3)), good.size() + 3);
  EXPECT_EQ(TSessionProbe::Feed(s2, badMagic.substr(3)), 0u);  // 4th byte decides
  EXPECT_EQ(Srv->Messages.size(), 2u);
  delete s2;
}

// The wire rule between the codec and the callback.
TEST_F(ParserTest, PayloadWireRule) {
  struct Case { std::string payload; bool delivered; unsigned id; std::string body; };
  const Case cases[] = {
      {Bytes({0x00, 0x00, 0x04}), false, 0, ""},
      {Bytes({0x03, 0x00, 0x0A, 0x00}) + "123456", false, 0, ""},
      {Bytes({0x03, 0x00, 0x02, 0x00}) + "123456", true, 3, "12"},
      {Bytes({0x07, 0x00, 0x00, 0x00}), true, 7, ""},
      {Bytes({0x00, 0x00, 0x04, 0x00}) + std::string("abc\0", 4), true, 0, std::string("abc\0", 4)},
      {Bytes({0xFF, 0xFF, 0x01, 0x00}) + "z", true, 65535, "z"},
  };
  for (const Case& c : cases) {
    Srv->Messages.clear();
    Srv->RemoteMessage(const_cast<char*>(c.payload.data()), c.payload.size(), S);
    ASSERT_EQ(Srv->Messages.size(), c.delivered ? 1u : 0u) << Hex(c.payload);
    if (c.delivered) {
      EXPECT_EQ(Srv->Messages[0].ID, c.id);
      EXPECT_EQ(Srv->Messages[0].Body, c.body);
    }
  }
}

// Frames sent over a real connection, byte for byte.
TEST_F(ControlTest, SentFramesMatchTheVectors) {
  auto c = Greeted();
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_NE(s, nullptr);
  std::string got;

  EXPECT_EQ(Srv->SendMessageAll(orvctrl::MSG_LOG, const_cast<char*>("abc"), 4), 0);
  ASSERT_TRUE(c->ReadBytes(&got, 14, 2000));
  EXPECT_EQ(Hex(got), "23 08 00 00 00 00 04 00 61 62 63 00 04 4B");
  // The same frames built once for several sessions.
  EXPECT_EQ(Hex(orvctrl::TOutFrame(orvctrl::MSG_LOG, "abc", 4).Bytes()),
            "23 08 00 00 00 00 04 00 61 62 63 00 04 4B");
  EXPECT_EQ(Hex(orvctrl::TOutFrame(orvctrl::MSG_COMMAND, nullptr, 0).Bytes()),
            "23 04 00 00 03 00 00 00 07 E9");

  EXPECT_EQ(TSessionProbe::SendPacket(s, ""), 6);
  ASSERT_TRUE(c->ReadBytes(&got, 6, 2000));
  EXPECT_EQ(Hex(got), "23 00 00 00 92 AC");

  EXPECT_EQ(Srv->SendMessageTo(orvctrl::MSG_COMMAND, nullptr, 0, s), 10);
  ASSERT_TRUE(c->ReadBytes(&got, 10, 2000));
  EXPECT_EQ(Hex(got), "23 04 00 00 03 00 00 00 07 E9");

  // The hand-shake again, with the session id 41.
  s->SessionID = "41";
  TSessionProbe::Handshake(s);
  Srv->Messages.pop_back();  // one session, one connect notice for the tear-down count
  TFrame f;
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, LogBody("* CONNECT: " + s->Url));
  ASSERT_TRUE(c->ReadBytes(&got, 61, 2000));
  EXPECT_EQ(Hex(got),
            "23 37 00 00 04 00 33 00 7B 22 73 65 73 73 69 6F 6E 5F 69 64 22 3A 20 22 34 31 22 2C "
            "20 22 73 77 5F 69 64 22 3A 20 30 2C 20 22 73 77 5F 76 65 72 22 3A 20 22 30 2E 30 2E "
            "30 22 7D DB 7C");
}

// Broadcasts and single sends, interleaved: every client gets exactly the
// frames meant for it, byte for byte and in order.
TEST_F(ControlTest, BroadcastGivesEveryClientTheSameBytesInOrder) {
  std::vector<std::unique_ptr<FrameClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Greeted());
  TFrame f;
  for (int i = 0; i < 3; ++i)  // the connect lines of the clients after it
    for (int later = i + 1; later < 3; ++later) ASSERT_TRUE(clients[i]->ReadFrame(&f, 2000));
  orvctrl::TSession* middle = SessionOf(clients[1]->LocalPort());
  orvctrl::TSession* last = SessionOf(clients[2]->LocalPort());
  ASSERT_NE(middle, nullptr);
  ASSERT_NE(last, nullptr);
  std::vector<std::string> expected(3);
  for (int n = 0; n < 20; ++n) {
    std::string line = "line " + std::to_string(n) + std::string(n * 7, '.');
    orvctrl::Debug(1, "%s", line.c_str());
    for (std::string& e : expected) e += EncodeFrame(EncodePayload(0, LogBody(line)));
    if (n % 3 == 0) {
      std::string body = "to middle " + std::to_string(n);
      Srv->SendMessageTo(orvctrl::MSG_COMMAND, &body[0], body.size(), middle);
      expected[1] += EncodeFrame(EncodePayload(orvctrl::MSG_COMMAND, body));
    }
    if (n % 4 == 1) {  // one frame built for two sessions, queued on each
      std::string body = "to two " + std::string(n * 50, 'w');
      const orvctrl::TOutFrame frame(orvctrl::MSG_COMMAND, body.data(), body.size());
      EXPECT_EQ(Srv->SendFrameTo(frame, middle), int(body.size() + 10));
      EXPECT_EQ(Srv->SendFrameTo(frame, last), int(body.size() + 10));
      expected[1] += EncodeFrame(EncodePayload(orvctrl::MSG_COMMAND, body));
      expected[2] += EncodeFrame(EncodePayload(orvctrl::MSG_COMMAND, body));
    }
  }
  for (int i = 0; i < 3; ++i) {
    std::string got;
    ASSERT_TRUE(clients[i]->ReadBytes(&got, expected[i].size(), 3000));
    EXPECT_EQ(Hex(got), Hex(expected[i])) << "client " << i;
  }
}

TEST_F(ControlTest, OversizedPayloadIsRefusedAndTheStreamStaysIntact) {
  auto c = Greeted();
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_NE(s, nullptr);
  std::string big(65532, 'q');
  EXPECT_EQ(Srv->SendMessageTo(orvctrl::MSG_COMMAND, &big[0], big.size(), s), -1);
  EXPECT_EQ(TSessionProbe::SendPacket(s, std::string(65536, 'p')), -1);
  EXPECT_EQ(Srv->SendMessageAll(orvctrl::MSG_LOG, &big[0], big.size()), 0);  // sends nothing
  const orvctrl::TOutFrame tooLong(orvctrl::MSG_COMMAND, big.data(), big.size());
  EXPECT_FALSE(tooLong.Valid());
  EXPECT_EQ(Srv->SendFrameTo(tooLong, s), -1);
  big.pop_back();  // 65531 bytes: the largest body, a payload of 65535
  EXPECT_EQ(Srv->SendMessageTo(orvctrl::MSG_COMMAND, &big[0], big.size(), s), 65541);
  TFrame f;
  ASSERT_TRUE(c->ReadFrame(&f, 3000));
  EXPECT_EQ(f.ID, orvctrl::MSG_COMMAND);
  EXPECT_EQ(f.Body, big);
}

}  // namespace
}  // namespace orvtest
