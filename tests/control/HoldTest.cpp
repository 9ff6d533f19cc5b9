// A held control session: the messages its client sends wait, in order,
// until the hold is released, and the socket is not read meanwhile.
#include "Harness.h"
#include "Net.h"

namespace orvtest {
namespace {

// Holds the session of every message whose body is "hold".
class THoldingServer : public TTestServer {
 public:
  using TTestServer::TTestServer;
  void RemoteMessage(void* ABuffer, size_t ASize, orvctrl::TSession* ASession) override {
    const size_t before = Messages.size();
    TTestServer::RemoteMessage(ABuffer, ASize, ASession);
    if (Messages.size() > before && Messages.back().Body == "hold") ASession->Hold();
  }
};

class HoldTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    orvctrl::Server = nullptr;
    Srv->Close();
    delete Srv;
    Srv = new THoldingServer(Base);
    orvctrl::Server = Srv;
    ASSERT_EQ(Srv->Listen(0), 0) << Srv->ErrorStr;
  }

  // The bodies of the commands (id 3) that reached the callback, in order.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const TRecord& r : Srv->With(orvctrl::MSG_COMMAND)) out.push_back(r.Body);
    return out;
  }

  static std::string Frames(const std::vector<std::string>& ABodies) {
    std::string bytes;
    for (const std::string& b : ABodies) bytes += EncodeMessage(orvctrl::MSG_COMMAND, b);
    return bytes;
  }
};

TEST_F(HoldTest, MessagesAfterTheHoldWaitAndArriveInOrderOnRelease) {
  auto c = Greeted();
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_NE(s, nullptr);
  // One write: the hold takes effect in the middle of what one read takes.
  ASSERT_TRUE(c->SendRaw(Frames({"a", "hold", "b", "c"})));
  ASSERT_TRUE(PumpUntil([&] { return ReadByPeer(c->Socket()); }, 5000));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"a", "hold"}));
  EXPECT_TRUE(s->Held());

  // Sent while held: the socket is not read, so the bytes stay in the kernel.
  ASSERT_TRUE(c->SendRaw(Frames({"d"})));
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_GT(ReceiveQueue(Srv->Port(), c->LocalPort()), 0);
  EXPECT_EQ(Commands().size(), 2u);

  s->Release();
  ASSERT_TRUE(PumpUntil([&] { return Commands().size() >= 5; }, 5000));
  EXPECT_EQ(Commands(), (std::vector<std::string>{"a", "hold", "b", "c", "d"}));
  EXPECT_FALSE(s->Held());

  // Reading goes on as before.
  ASSERT_TRUE(c->SendRaw(Frames({"e"})));
  ASSERT_TRUE(PumpUntil([&] { return Commands().size() >= 6; }, 5000));
}

TEST_F(HoldTest, HoldsNestAndAHeldSessionStillSendsAndCloses) {
  auto c = Greeted();
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_NE(s, nullptr);
  s->Hold();
  s->Hold();
  ASSERT_TRUE(c->SendRaw(Frames({"a"})));
  s->Release();  // one of two
  for (int i = 0; i < 20; ++i) Pump();
  EXPECT_TRUE(Commands().empty());
  EXPECT_GT(ReceiveQueue(Srv->Port(), c->LocalPort()), 0);

  // Sends go out while held.
  ASSERT_GT(Srv->SendMessageTo(orvctrl::MSG_COMMAND, const_cast<char*>("hi"), 2, s), 0);
  TFrame f;
  ASSERT_TRUE(c->ReadFrame(&f, 5000));
  EXPECT_EQ(f.Body, "hi");

  // A close ends the held session; what it held never reaches the callback.
  s->Close();
  ASSERT_TRUE(PumpUntil([&] { return Srv->Live() == 0; }, 5000));
  EXPECT_TRUE(Commands().empty());
  const std::vector<TRecord> done = Srv->With(orvctrl::MSG_SESSION_DONE);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].Body.find("\"res\": 0"), std::string::npos) << done[0].Body;
}

}  // namespace
}  // namespace orvtest
