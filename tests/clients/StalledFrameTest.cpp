// Clients that announce a frame of 65535 bytes and send less: only their own
// sessions wait; every other client keeps getting replies and traps.
#include <gmock/gmock.h>

#include "Harness.h"
#include "V1Sender.h"

namespace clients {
namespace {

using ::testing::HasSubstr;

TEST_F(ClientsTest, StalledFrameHoldsOnlyItsOwnSession) {
  e2e::TClient other, stalled, leaver;
  for (e2e::TClient* c : {&other, &stalled, &leaver}) {
    Connect(*c);
    Subscribe(*c, "public");
  }

  // A whole frame of 65535 payload bytes: a log text, a NUL, then padding.
  std::string body = std::string("stalled frame completed") + '\0';
  body.resize(65531, ' ');
  const std::string frame = orvtest::EncodeMessage(0, body);
  ASSERT_EQ(frame.size(), 65535u + 6);
  // Both send the head and a part of the payload, then stop.
  const size_t part = 1000;
  ASSERT_TRUE(stalled.SendRaw(frame.substr(0, part)));
  ASSERT_TRUE(leaver.SendRaw(frame.substr(0, part)));

  // The others are served: replies, new connections, traps.
  TV1Sender sender;
  TV1Trap trap;
  trap.Text = "while stalled";
  for (int round = 1; round <= 3; ++round) {
    ASSERT_TRUE(other.Command(R"({"cmd": 8})"));
    EXPECT_EQ(other.NextCommand(5000), R"({"cmd": 8, "options": {"debug": 0}})") << round;
    e2e::TClient late;
    Connect(late);
    ASSERT_TRUE(late.Command(R"({"cmd": 8})"));
    EXPECT_EQ(late.NextCommand(5000), R"({"cmd": 8, "options": {"debug": 0}})") << round;
    ASSERT_TRUE(sender.Send(trap.Encode(round)));
    // The stalled clients still receive: only their input waits.
    for (e2e::TClient* c : {&other, &stalled, &leaver})
      EXPECT_THAT(c->NextCommand(5000), HasSubstr("while stalled")) << round;
  }

  // One stalled client leaves: its session ends as a peer close.
  leaver.Shutdown();
  EXPECT_TRUE(other.WaitLog("* DONE: " + Url(leaver) + " => (1) Connection closed by remote host"));
  EXPECT_TRUE(leaver.WaitClosed());
  // The other sends the rest: its frame was only waiting and now counts.
  ASSERT_TRUE(stalled.SendRaw(frame.substr(part)));
  EXPECT_TRUE(other.WaitLog("stalled frame completed"));
  ASSERT_TRUE(stalled.Command(R"({"cmd": 8})"));
  EXPECT_EQ(stalled.NextCommand(5000), R"({"cmd": 8, "options": {"debug": 0}})");
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

}  // namespace
}  // namespace clients
