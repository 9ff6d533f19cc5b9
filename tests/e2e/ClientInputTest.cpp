// What one client sends ends or holds up nothing it should not: urgent bytes
// on its connection, and large command bodies of the shapes that are costly
// to parse while traps keep arriving for another client.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Client.h"
#include "Gateway.h"
#include "JsonShapes.h"
#include "Net.h"
#include "Wait.h"

using e2e::TClient;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const char kOptionsReply[] = R"({"cmd": 8, "options": {"debug": 0}})";

class ClientInputE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
  }

  // Connects and reads the hand-shake (connect line, status).
  void Connect(TClient& AClient) {
    ASSERT_TRUE(AClient.Connect());
    ASSERT_EQ(AClient.Next().ID, 0);
    ASSERT_EQ(AClient.Next().ID, 4);
  }

  e2e::TGateway G;
};

TEST_F(ClientInputE2E, UrgentBytesNeitherEndTheSessionNorReachTheFrames) {
  TClient a, watcher;
  Connect(watcher);
  Connect(a);
  const std::string url = "raw://127.0.0.1:" + std::to_string(a.LocalPort());

  // At the head of the stream, then inside a frame: the gateway has read the
  // frame's first part alone, and the urgent byte has reached its end of the
  // connection, before the rest is sent.
  ASSERT_TRUE(a.SendUrgent('!'));
  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  EXPECT_EQ(a.NextCommand(), kOptionsReply);
  const std::string frame = orvtest::EncodeMessage(3, R"({"cmd": 8})");
  ASSERT_TRUE(a.SendRaw(frame.substr(0, 9)));
  ASSERT_TRUE(orvtest::WaitUntil([&] { return orvtest::ReadByPeer(a.Socket()); }, 20000))
      << "the gateway never read the frame's first part";
  ASSERT_TRUE(a.SendUrgent('?'));
  ASSERT_TRUE(orvtest::WaitUntil([&] { return orvtest::UnackedBytes(a.Socket()) == 0; }, 20000));
  ASSERT_TRUE(a.SendRaw(frame.substr(9)));
  EXPECT_EQ(a.NextCommand(), kOptionsReply);

  // The watcher's own round trip comes after anything a's end would log.
  ASSERT_TRUE(watcher.Command(R"({"cmd": 8})"));
  EXPECT_EQ(watcher.NextCommand(), kOptionsReply);
  EXPECT_THAT(watcher.Logs, Not(Contains(HasSubstr("* DONE: " + url))));
}

TEST_F(ClientInputE2E, LargeBodiesAreHandledWhileTrapsArrive) {
  TClient subscriber, sender;
  Connect(subscriber);
  Connect(sender);
  ASSERT_TRUE(subscriber.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  ASSERT_TRUE(subscriber.Command(R"({"cmd": 8})"));  // answered after the subscription
  ASSERT_EQ(subscriber.NextCommand(), kOptionsReply);
  // One SNMPv1 coldStart of community "public", sent again and again.
  const std::string trap = G.CaptureTrap({"-v", "1", "-c", "public", "{to}", ".1.3.6.1.4.1.32473",
                                          "127.0.0.1", "0", "0", ""});
  ASSERT_FALSE(trap.empty());

  // Fewer traps than the receive buffer holds, so a slow build loses none
  // either: this test checks handling, the benchmark measures the time.
  const int kTraps = 100;
  std::thread traps([&] {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(162);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < kTraps; ++i) {
      sendto(sock, trap.data(), trap.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(sock);
  });

  for (int round = 0; round < 5; ++round)
    for (orvtest::TJsonShape shape :
         {orvtest::TJsonShape::Nested, orvtest::TJsonShape::EmptyObjects,
          orvtest::TJsonShape::Members, orvtest::TJsonShape::Flat})
      ASSERT_TRUE(sender.Command(orvtest::JsonShape(shape, 65531)));
  ASSERT_TRUE(sender.Send(0, std::string("after the large bodies") + '\0'));
  EXPECT_TRUE(sender.WaitLog("after the large bodies", 120000));
  traps.join();

  int delivered = 0;
  while (delivered < kTraps) {
    orvtest::TFrame f = subscriber.Next(60000);
    if (f.ID == -1) break;
    if (f.ID == 3 && f.Body.find(R"({"cmd": 1, "trap": )") == 0) delivered++;
  }
  EXPECT_EQ(delivered, kTraps);
  ASSERT_TRUE(sender.Command(R"({"cmd": 8})"));
  EXPECT_EQ(sender.NextCommand(), kOptionsReply);
}

}  // namespace
