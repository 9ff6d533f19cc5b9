// A client that connects, subscribes and goes, a thousand times over: no
// session, subscription, descriptor or memory of it stays in the gateway.
#include <gmock/gmock.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Harness.h"
#include "V1Sender.h"
#include "Wait.h"

namespace clients {
namespace {

std::string SubscribeFrame(int AIndex) {
  return orvtest::EncodeMessage(3, R"({"cmd": 5, "user": [{"community": "loop"}, {"community": "loop)" +
                                    std::to_string(AIndex) + R"("}]})");
}

// One looping client; AWay picks how it leaves: 0 an orderly end after
// reading its hand-shake (FIN, then waiting for the gateway's close); 1 a
// close while the gateway's frames lie unread (the kernel resets the
// connection); 2 a close right after the connect, before it has said anything.
void LoopOnce(int AIndex, int AWay) {
  if (AWay == 1) {
    int s = ConnectRaw();
    ASSERT_GE(s, 0);
    std::string sub = SubscribeFrame(AIndex);
    ASSERT_EQ(send(s, sub.data(), sub.size(), MSG_NOSIGNAL), ssize_t(sub.size()));
    pollfd p{s, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    close(s);
    return;
  }
  e2e::TClient c;
  ASSERT_TRUE(c.Connect());
  if (AWay == 2) return;
  ASSERT_TRUE(c.SendRaw(SubscribeFrame(AIndex)));
  ASSERT_TRUE(c.WaitLog("assigned to SNMP community 'loop" + std::to_string(AIndex) + "'"));
  c.Shutdown();
  ASSERT_TRUE(c.WaitClosed());
}

// Runs ACount looping clients from AFirst on, then waits until the gateway
// has ended every session it began (AWatcher stays connected throughout).
void Loop(e2e::TGateway& AG, int AFirst, int ACount, e2e::TClient& AWatcher) {
  for (int i = AFirst; i < AFirst + ACount; ++i) {
    LoopOnce(i, i % 3);
    if (::testing::Test::HasFatalFailure()) return;
    // The watcher reads along, so its own queue stays small.
    if (i % 50 == 0)
      while (AWatcher.Next(1).ID != -1) {
      }
  }
  std::string log;
  if (orvtest::WaitUntil(
          [&] {
            AWatcher.WaitLog("* DONE:", 10);  // reading along
            log = AG.Log();
            return Count(log, "* CONNECT: ") == Count(log, "* DONE: ") + 1;
          },
          60000, std::chrono::microseconds(0)))
    return;
  FAIL() << Count(log, "* CONNECT: ") << " sessions began, " << Count(log, "* DONE: ") << " ended";
}

class ConnectLoop : public SmallQuarantineTest {};

TEST_F(ConnectLoop, LeavesNoSessionSubscriptionOrMemory) {
  e2e::TClient watcher;
  Connect(watcher);
  pid_t pid = ProgramPid(G.Dir);
  ASSERT_GT(pid, 0);

  // A first round lets the allocators reach their working size.
  Loop(G, 0, 100, watcher);
  ASSERT_FALSE(HasFatalFailure());
  int fds0 = SettledFds(pid, 0, 200);  // the fewest seen in a short while
  long rss0 = VmRssKb(pid);

  Loop(G, 100, 1000, watcher);
  ASSERT_FALSE(HasFatalFailure());
  int fds1 = SettledFds(pid, fds0);
  long rss1 = VmRssKb(pid);
  std::printf("1000 clients: VmRSS %ld kB -> %ld kB; descriptors %d -> %d\n", rss0, rss1, fds0, fds1);
  RecordProperty("rss_growth_kb", int(rss1 - rss0));

  // Every session ended, so every socket is closed again.
  EXPECT_EQ(fds1, fds0) << FdList(pid);
  // A session with its buffers and subscriptions takes some kB: 1000 of them
  // kept would pass this bound. (Measured growth: well under 100 kB.)
  EXPECT_LT(rss1 - rss0, 2 * 1024) << "VmRSS grew from " << rss0 << " kB to " << rss1 << " kB";

  // Every orderly client's subscriptions were removed with its session.
  std::string log = G.Log();
  EXPECT_EQ(Count(log, "' removed from SNMP community 'loop'"),
            Count(log, "' assigned to SNMP community 'loop'"));
  // No subscription is left: traps to the shared and to single communities
  // are only warned about.
  TV1Sender sender;
  TV1Trap trap;
  for (const char* community : {"loop", "loop0", "loop600", "loop1099"}) {
    trap.Community = community;
    ASSERT_TRUE(sender.Send(trap.Encode(1)));
    EXPECT_TRUE(watcher.WaitLog(std::string("Community '") + community + "' not registered"))
        << community;
  }
  // The watcher was never disturbed.
  ASSERT_TRUE(watcher.Command(R"({"cmd": 8})"));
  EXPECT_EQ(watcher.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

}  // namespace
}  // namespace clients
