// The generic listening server on loopback: listen, refusals, accept with
// the peer's URL, and Close asking every registered session to close.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "NoFreeDescriptors.h"
#include "SessionFixture.h"

using orvtest::TListener;
using orvtest::TProbe;
using orvtest::TRecord;

namespace {

// Makes a probe session per accepted socket and registers it while it lives.
class TProbeServer : public orvtcp2::TServer {
 public:
  // The server accepts on sockets it registers with ABase, so nothing is accepted until a test
  // runs that loop.
  explicit TProbeServer(event_base* ABase) : orvtcp2::TServer(ABase) {}
  // The tests expect 0 here both before the first Listen and after Close or a failed Listen.
  int Sock() const { return FSock; }
  // Counts the sessions passed to AddSession and not yet removed; adding the same session twice
  // still counts it once.
  size_t Registered() const { return FSessions.size(); }

  // One record per CreateSession call, in accept order; each record is shared with its session, so
  // it can still be read after the session has deleted itself.
  std::vector<std::shared_ptr<TRecord>> Records;
  // When set, CreateSession throws before it makes a record or a session.
  bool Throw = false;

 private:
  // Ties registration to the session's lifetime, so Registered() falls to zero only once every
  // session has really been deleted.
  class TRegistered : public TProbe {
   public:
    TRegistered(std::shared_ptr<TRecord> ARecord, int ASock, const std::string& AUrl,
                TProbeServer* AServer)
        : TProbe(std::move(ARecord), ASock, -1, AUrl), FServer(AServer) {
      // Registering at construction is what lets the server's Close reach this session.
      FServer->AddSession(this);
    }
    // Removing here keeps the server from holding a pointer to a session that has been deleted.
    ~TRegistered() override { FServer->RemoveSession(this); }

   private:
    // Not owned: the server has to outlive every session it created, because the destructor
    // reaches it.
    TProbeServer* FServer;
  };

  // Called once per accepted socket, with AUrl naming the peer.
  void CreateSession(int ASock, const std::string& AUrl, orvtcp2::TServer*) override {
    // FailedSessionCreationClosesTheSocket expects the server to close ASock after this throw.
    if (Throw) throw std::runtime_error("no sessions today");
    Records.push_back(std::make_shared<TRecord>());
    Records.back()->ConnectUrl = AUrl;
    // The pointer is not kept: the session deletes itself when it ends, and its destructor
    // unregisters it.
    new TRegistered(Records.back(), ASock, AUrl, this);
  }
};

class ServerTest : public orvtest::TLoopTest {};

TEST_F(ServerTest, ListenTwiceIsRefusedAndCloseAllowsANewListen) {
  TProbeServer server(Base);
  EXPECT_FALSE(server.Listening);
  // FreePort binds to an ephemeral port and closes it again, so nothing listens there now.
  const int port = TListener::FreePort();
  ASSERT_EQ(0, server.Listen(port));
  const int sock = server.Sock();
  // A second Listen is refused and leaves the first listening socket in place.
  EXPECT_EQ(-1, server.Listen(port));
  EXPECT_TRUE(server.Listening);
  EXPECT_EQ(sock, server.Sock());
  server.Close();
  EXPECT_FALSE(server.Listening);
  EXPECT_EQ(0, server.Sock());
  // After Close the same server object can listen again.
  EXPECT_EQ(0, server.Listen(TListener::FreePort()));
}

TEST_F(ServerTest, BusyPortGivesNegativeCodeAndText) {
  TListener busy;
  TProbeServer server(Base);
  // busy keeps its port listening, so this bind fails and the error comes back negated: EADDRINUSE
  // gives -EADDRINUSE.
  int res = server.Listen(busy.Port);
  EXPECT_EQ(-EADDRINUSE, res);
  EXPECT_STREQ(strerror(EADDRINUSE), server.ErrorStr);
  EXPECT_FALSE(server.Listening);
  EXPECT_EQ(0, server.Sock());
  EXPECT_EQ(0, server.Listen(TListener::FreePort()));
}

TEST_F(ServerTest, AcceptNamesThePeerAndCloseAsksEverySessionOnce) {
  TProbeServer server(Base);
  const int port = TListener::FreePort();
  ASSERT_EQ(0, server.Listen(port));
  std::vector<int> clients;
  std::vector<std::string> urls;
  for (int i = 0; i < 3; i++) {
    int c = TListener::Dial(port);
    ASSERT_GE(c, 0);
    sockaddr_in local = {};
    socklen_t l = sizeof(local);
    // The server sees the client's local address as the peer, so the expected URL is built from
    // the client's own port.
    getsockname(c, reinterpret_cast<sockaddr*>(&local), &l);
    urls.push_back("raw://127.0.0.1:" + std::to_string(ntohs(local.sin_port)));
    clients.push_back(c);
  }
  // Accepts happen only while the loop runs, so the test waits for all three registrations.
  ASSERT_TRUE(RunUntil([&] { return server.Registered() == 3; }));
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(urls[i], server.Records[i]->ConnectUrl);

  server.Close();
  // Close calls Close on every registered session, and each one records exactly one call.
  for (auto& r : server.Records) EXPECT_EQ(1, r->CloseCalls);
  EXPECT_EQ(3u, server.Registered());  // the sessions end later in the loop
  // The sessions delete themselves in the loop, and their destructors unregister them.
  ASSERT_TRUE(RunUntil([&] { return server.Registered() == 0; }));
  for (auto& r : server.Records) {
    EXPECT_EQ(1, r->Dones);
    EXPECT_EQ(0, r->DoneRes);
    // A local close ends a session with 0 and this text.
    EXPECT_EQ("Connection closed", r->DoneText);
  }
  server.Close();  // not listening: nothing more
  for (auto& r : server.Records) EXPECT_EQ(1, r->CloseCalls);
  for (int c : clients) close(c);
}

// s does not come from the server, so it is registered by hand; the second add and the second
// remove leave the count unchanged.
TEST_F(ServerTest, CloseWhileNotListeningLeavesSessionsAlone) {
  TProbeServer server(Base);
  auto rec = std::make_shared<TRecord>();
  orvtest::TPair pair;
  TProbe* s = new TProbe(rec, pair.Server, -1, "raw://x:1");
  server.AddSession(s);
  server.AddSession(s);
  EXPECT_EQ(1u, server.Registered());
  // While the server is not listening, Close does not call Close on the registered sessions.
  server.Close();
  EXPECT_EQ(0, rec->CloseCalls);
  server.RemoveSession(s);
  server.RemoveSession(s);
  EXPECT_EQ(0u, server.Registered());
  // Nothing else closes this session, so the peer's close has to end it.
  close(pair.Client);
  ASSERT_TRUE(RunUntil([&] { return rec->Deleted; }));
}

TEST_F(ServerTest, FailedSessionCreationClosesTheSocket) {
  TProbeServer server(Base);
  const int port = TListener::FreePort();
  ASSERT_EQ(0, server.Listen(port));
  server.Throw = true;
  int c = TListener::Dial(port);
  ASSERT_GE(c, 0);
  char b;
  ssize_t r = 1;
  // recv with MSG_DONTWAIT gives 0 only once the server has closed its end; until then it fails
  // with no data waiting.
  RunUntil([&] {
    r = recv(c, &b, 1, MSG_DONTWAIT);
    return r == 0;
  });
  EXPECT_EQ(0, r);
  EXPECT_TRUE(server.Records.empty());
  close(c);
}

// An accept that fails for want of descriptors prints its error once and
// pauses listening instead of failing again at once; the connection waiting
// behind it is served after the pause.
TEST_F(ServerTest, AcceptOutOfDescriptorsPrintsOnceAndServesAfterAPause) {
  TProbeServer server(Base);
  const int port = TListener::FreePort();
  ASSERT_EQ(0, server.Listen(port));
  // Connected before the limit is lowered, so the connection sits in the backlog with no
  // descriptor for accept.
  int c = TListener::Dial(port);  // waits in the backlog
  ASSERT_GE(c, 0);

  testing::internal::CaptureStdout();
  // While none is alive, accept fails with the error whose text is expected below.
  orvtest::TNoFreeDescriptors none;
  EXPECT_TRUE(none.Lowered());
  // Time of the failure, from which the pause is measured.
  auto failed = std::chrono::steady_clock::now();
  // The connection still waits: a spinning accept would print on every run.
  for (int i = 0; i < 10; ++i) RunOnce();
  EXPECT_TRUE(none.Restore());
  fflush(stdout);
  // Ten passes of the loop produced exactly one error line.
  EXPECT_EQ("ERROR on accept, Too many open files\n", testing::internal::GetCapturedStdout());

  // The pause can be long, so the wait allows 30 seconds.
  ASSERT_TRUE(RunUntil([&] { return server.Registered() == 1; }, 30000));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - failed).count();
  EXPECT_GT(waited, 0.5);  // served after the pause, not at once
  server.Close();
  EXPECT_TRUE(RunUntil([&] { return server.Registered() == 0; }));
  close(c);
}

}  // namespace
