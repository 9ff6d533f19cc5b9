// The session core on real loopback sockets: URL rule, read step, end step,
// deferred close, done results and the live-session count.
#include <gmock/gmock.h>
#include <poll.h>

#include <random>

#include "SessionFixture.h"

using orvtest::TPair;
using orvtest::TProbe;
using orvtest::TRecord;

namespace {

// Each test gets a fresh record and at most one client socket that is still open.
class SessionTest : public orvtest::TLoopTest {
 protected:
  // A session on the server end of a fresh loopback pair.
  TProbe* Open(int ATimeout, TPair* APair = nullptr) {
    // The pair is copied to APair when one is given, and Client is kept so that TearDown can close
    // it.
    TPair pair;
    if (APair) *APair = pair;
    Client = pair.Client;
    // The URL is fixed and does not name the real peer; PeerCloseEndsWithOne expects this string
    // back as DoneUrl. The session deletes itself when it ends, so callers never delete it.
    return new TProbe(Rec, pair.Server, ATimeout, "raw://127.0.0.1:1");
  }
  void TearDown() override {
    // The peer's close ends a session that a test left running.
    if (Client >= 0) close(Client);
    // The base TearDown runs the loop for 50 ms first, so a session ended by the close above is
    // deleted before the base is freed.
    orvtest::TLoopTest::TearDown();
  }
  std::shared_ptr<TRecord> Rec = std::make_shared<TRecord>();
  // -1 means TearDown has nothing to close; tests that close the client themselves set it back to
  // -1.
  int Client = -1;
};

struct UrlCase {
  std::string Url, Prot, Host;
  int Port;
  std::string Page;
};

TEST_F(SessionTest, UrlRuleSplitsSchemeHostPortAndPage) {
  const std::string host120(120, 'h');
  const std::string page150(150, 'p');
  const UrlCase cases[] = {
      {"raw://10.0.0.7:51000", "raw", "10.0.0.7", 51000, ""},
      {"tcp://host:8080/a/b c", "tcp", "host", 8080, "a/b c"},
      {"raw://" + host120 + ":80/x", "raw", host120.substr(0, 99), 0, ""},
      {"abcdefghijkl:xyz", "abcdefghi", "", 0, ""},
      {"http://h:1/" + page150, "http", "h", 1, page150.substr(0, 99)},
      {"raw://h", "raw", "h", 0, ""},
      {"raw://h:-12/p", "raw", "h", -12, "p"},
      {"raw://h:x/p", "raw", "h", 0, ""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.Url);
    orvtcp2::TSession s(0, 0, c.Url);  // socket 0: no event, nothing to drive
    EXPECT_EQ(c.Url, s.Url);
    EXPECT_EQ(c.Prot, s.Prot);
    EXPECT_EQ(c.Host, s.Host);
    EXPECT_EQ(c.Port, s.Port);
    EXPECT_EQ(c.Page, s.Page);
  }
  orvtcp2::TSession named(0, 0, "10.1.2.3", 8080);
  EXPECT_EQ("raw://10.1.2.3:8080", named.Url);
}

TEST_F(SessionTest, ReadTimeOutFollowsArgumentAndDefault) {
  struct {
    int Arg, Default, Expected;
  } cases[] = {{0, -1, -1}, {0, 5, 5}, {-7, 5, -7}, {3, 5, 3}};
  for (auto& c : cases) {
    orvtcp2::TSession::DefaultRawTimeout = c.Default;
    TPair pair;
    orvtcp2::TSession* s = new orvtcp2::TSession(pair.Server, c.Arg, "raw://x:1");
    EXPECT_EQ(c.Expected, s->GetTimeout());
    delete s;  // never driven by the loop
    close(pair.Client);
  }
}

TEST_F(SessionTest, BytesReachWriteHandlerInOrder) {
  Open(-1);
  std::string sent;
  // The fixed seeds make every run send the same 300 chunks of 1 to 8000 bytes each.
  std::mt19937 rng(7);
  for (int i = 0; i < 300; i++) {
    std::string chunk(1 + rng() % 8000, '\0');
    for (char& ch : chunk) ch = static_cast<char>(rng());
    sent += chunk;
  }
  // Blocking sends run on their own thread because the socket buffers fill up unless the loop
  // reads at the same time.
  std::thread writer([&] {
    size_t off = 0;
    std::mt19937 cut(9);
    while (off < sent.size()) {
      size_t n = std::min<size_t>(sent.size() - off, 1 + cut() % 20000);
      ssize_t r = send(Client, sent.data() + off, n, 0);
      if (r <= 0) break;
      off += static_cast<size_t>(r);
    }
  });
  EXPECT_TRUE(RunUntil([&] { return Rec->Received.size() >= sent.size(); }));
  writer.join();
  EXPECT_TRUE(Rec->Received == sent);
  // The peer is still open, so the session has not ended.
  EXPECT_EQ(0, Rec->Dones);
}

TEST_F(SessionTest, PeerCloseEndsWithOne) {
  TProbe* s = Open(-1);
  send(Client, "abc", 3, 0);
  close(Client);
  Client = -1;
  // Sending towards a peer that has gone must neither raise SIGPIPE nor end it.
  for (int i = 0; i < 50; i++) s->SendString("late");
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ("abc", Rec->Received);
  EXPECT_EQ(1, Rec->Dones);
  // An end caused by the peer gives 1.
  EXPECT_EQ(1, Rec->DoneRes);
  EXPECT_EQ("Connection closed by remote host", Rec->DoneText);
  EXPECT_EQ("raw://127.0.0.1:1", Rec->DoneUrl);
}

TEST_F(SessionTest, UrgentByteNeitherEndsTheSessionNorReachesTheStream) {
  TProbe* s = Open(-1);
  // Alone: the socket turns readable with no byte of the stream waiting.
  ASSERT_EQ(1, send(Client, "!", 1, MSG_OOB));
  // Waits until the urgent byte has arrived, then gives the session one pass to react to it.
  RunOnceReady(s->Sock(), POLLPRI);
  EXPECT_EQ(0, Rec->Dones);
  // At the head of the stream, before what follows.
  ASSERT_EQ(1, send(Client, "?", 1, MSG_OOB));
  ASSERT_EQ(5, send(Client, "hello", 5, 0));
  // Also stops if the session ends, and the next line then shows the text it ended with.
  ASSERT_TRUE(RunUntil([&] { return Rec->Received.size() >= 5 || Rec->Dones; }));
  EXPECT_EQ(0, Rec->Dones) << Rec->DoneText;
  ASSERT_EQ(1, send(Client, "#", 1, MSG_OOB));
  RunOnceReady(s->Sock(), POLLPRI);
  ASSERT_EQ(5, send(Client, "world", 5, 0));
  ASSERT_TRUE(RunUntil([&] { return Rec->Received.size() >= 10 || Rec->Dones; }));
  // Neither urgent byte, "?" nor "#", appears among the stream's bytes.
  EXPECT_EQ("helloworld", Rec->Received);
  ASSERT_EQ(0, Rec->Dones) << Rec->DoneText;
  close(Client);  // the peer's close still ends it
  Client = -1;
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(1, Rec->DoneRes);
}

TEST_F(SessionTest, ReadTimeOutEndsWithMinusOne) {
  Open(1);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }, 30000));
  // Not before its time (a busy machine only makes it later).
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  // A timeout of 1 ends with -1 and is reported as 1000 milliseconds, so the argument is in
  // seconds.
  EXPECT_EQ(-1, Rec->DoneRes);
  EXPECT_EQ("Connection timed out after 1000 milliseconds", Rec->DoneText);
}

TEST_F(SessionTest, TwoClosesInOneCallbackGiveOneNotice) {
  Open(-1);
  Rec->OnData = [](orvtcp2::TSession* s) {
    s->Close();
    s->Close();
  };
  send(Client, "x", 1, 0);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  // One more pass, so that a second notice would have been counted.
  RunOnce();
  EXPECT_EQ(1, Rec->Dones);
  EXPECT_EQ(0, Rec->DoneRes);
  EXPECT_EQ("Connection closed", Rec->DoneText);
  // The session's end closed the socket: the peer sees end of stream.
  char b;
  EXPECT_EQ(0, recv(Client, &b, 1, 0));
}

TEST_F(SessionTest, CloseMergedWithPeerCloseEndsOnceWithOne) {
  TProbe* s = Open(-1);
  close(Client);
  Client = -1;
  // The peer's FIN has reached the session's socket before the close.
  pollfd fin{s->Sock(), POLLRDHUP, 0};
  ASSERT_TRUE(orvtest::WaitUntil([&] { return poll(&fin, 1, 0) == 1; }, 10000));
  // Closing locally after the peer's FIN has arrived still reports a single end, with the peer's
  // result 1.
  s->Close();
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(1, Rec->Dones);
  EXPECT_EQ(1, Rec->DoneRes);
}

TEST_F(SessionTest, CloseWithErrorKeepsNumberAndCutsText) {
  // A nonzero number is kept and its text cut to 255 characters; 0 ignores the text and reports
  // "Connection closed".
  struct {
    int Num;
    std::string Text, Res;
    int Expected;
  } cases[] = {
      {-9, std::string(300, 'e'), std::string(255, 'e'), -9},
      {0, "ignored", "Connection closed", 0},
  };
  for (auto& c : cases) {
    // Open passes the current Rec, so each case records into a fresh record.
    Rec = std::make_shared<TRecord>();
    TProbe* s = Open(-1);
    s->Close(c.Num, c.Text);
    ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
    EXPECT_EQ(c.Expected, Rec->DoneRes);
    EXPECT_EQ(c.Res, Rec->DoneText);
    close(Client);
    Client = -1;
  }
}

TEST_F(SessionTest, CloseWithoutSocketDoesNothing) {
  // With socket 0 the session has nothing to close: no notice follows, and both sends return
  // size_t(-1).
  TProbe* s = new TProbe(Rec, 0, 0, "raw://x:1");
  s->Close();
  s->Close(-9, "no");
  RunOnce();
  EXPECT_EQ(0, Rec->Dones);
  EXPECT_EQ(static_cast<size_t>(-1), s->SendString("x"));
  EXPECT_EQ(static_cast<size_t>(-1), s->SendBuffer(nullptr, 0));
  // Nothing ends this session by itself, so the test deletes it.
  delete s;
}

TEST_F(SessionTest, LiveCountRisesAndFalls) {
  const int before = TProbe::Live();
  std::vector<int> clients;
  std::vector<TProbe*> sessions;
  for (int i = 0; i < 3; i++) {
    TPair pair;
    clients.push_back(pair.Client);
    sessions.push_back(new TProbe(Rec, pair.Server, -1, "raw://x:1"));
    EXPECT_EQ(before + i + 1, TProbe::Live());
  }
  {
    // A default-constructed session also counts as live until the end of this scope.
    orvtcp2::TSession empty;
    EXPECT_EQ(before + 4, TProbe::Live());
  }
  for (TProbe* s : sessions) s->Close();
  // Close is deferred, so the count falls only as the loop deletes the sessions.
  ASSERT_TRUE(RunUntil([&] { return TProbe::Live() == before; }));
  EXPECT_EQ(3, Rec->Dones);
  for (int c : clients) close(c);
}

TEST_F(SessionTest, SendBufferSendsAndZeroSizeSendsNothing) {
  TProbe* s = Open(-1);
  // A send of zero bytes returns 0 and queues nothing.
  EXPECT_EQ(0u, s->SendBuffer("", 0));
  EXPECT_EQ(0u, s->SendQueueSize());
  EXPECT_EQ(5u, s->SendString("hello"));
  ASSERT_TRUE(RunUntil([&] { return s->SendQueueSize() == 0; }));
  char b[8] = {0};
  EXPECT_EQ(5, recv(Client, b, sizeof(b), 0));
  EXPECT_STREQ("hello", b);
  s->Close();
}

// Everything written to a session in one callback leaves after the callback,
// together and in the same pass of the loop: a reply waits for nothing.
TEST_F(SessionTest, SendsOfOneCallbackLeaveTogetherInTheSamePass) {
  TProbe* s = Open(-1);
  size_t queuedInside = 0;
  Rec->OnData = [&](orvtcp2::TSession* self) {
    for (const char* part : {"one ", "two ", "three"}) self->SendString(part);
    queuedInside = self->SendQueueSize();
  };
  send(Client, "x", 1, 0);
  while (Rec->Received.empty()) event_base_loop(Base, EVLOOP_ONCE);
  // 4 + 4 + 5 bytes from the three sends.
  EXPECT_EQ(13u, queuedInside) << "nothing left inside the callback";
  EXPECT_EQ(0u, s->SendQueueSize()) << "flushed in the pass that ran the callback";
  char b[32] = {0};
  // MSG_DONTWAIT: the bytes must already be there, not arrive later.
  EXPECT_EQ(13, recv(Client, b, sizeof(b), MSG_DONTWAIT));
  EXPECT_STREQ("one two three", b);
  // Nor does it wait for the peer's acknowledgement of the previous one.
  int nodelay = 0;
  socklen_t length = sizeof nodelay;
  // TCP_NODELAY set on the socket keeps small writes from waiting for the peer's acknowledgement.
  ASSERT_EQ(0, getsockopt(s->Sock(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &length));
  EXPECT_NE(0, nodelay);
  s->Close();
}

// Bytes queued when no loop will run again (the log's last lines at
// shut-down) leave when the process exits.
TEST(SessionExitTest, QueuedBytesLeaveAtExit) {
  TPair pair;
  event_base* base = event_base_new();
  ASSERT_NE(nullptr, base);
  // The child exits with 0 only if the four bytes were still queued when exit was called, so any
  // bytes the parent reads afterwards were sent at exit.
  EXPECT_EXIT(
      {
        orvtcp2::TSession::Init(base);
        static TProbe* kept = new TProbe(std::make_shared<TRecord>(), pair.Server, -1, "raw://x:1");
        kept->SendString("Bye!");
        exit(kept->SendQueueSize() == 4 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  char b[8] = {0};
  EXPECT_EQ(4, recv(pair.Client, b, sizeof(b), MSG_DONTWAIT));
  EXPECT_STREQ("Bye!", b);
  close(pair.Client);
  // Both ends are closed here, in the parent, which still holds them as well.
  close(pair.Server);
  event_base_free(base);
}

TEST_F(SessionTest, TraceLinesOnlyWhileVerbose) {
  const int live = TProbe::Live();
  testing::internal::CaptureStdout();
  orvtcp2::TSession::Verbose = true;
  TPair pair;
  Client = pair.Client;
  (new orvtcp2::TSession(pair.Server, -1, "raw://t:1"))->Close();
  RunUntil([&] { return TProbe::Live() == live; });
  orvtcp2::TSession::Verbose = false;
  // Created and deleted with Verbose off, so it must add nothing to the output.
  delete new orvtcp2::TSession();  // quiet again
  fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // Every trace line starts with this prefix, naming the source file and the method.
  const std::string head = "\\[V\\] Session2\\.cpp:[0-9]+: orvtcp2::TSession::";
  EXPECT_THAT(out, testing::ContainsRegex(head + "Create\\(\\): CREATE SESSION\\(" +
                                          std::to_string(live + 1) + "\\)\n"));
  EXPECT_THAT(out, testing::ContainsRegex(
                       head + "DoneHandler\\(\\): DONE: raw://t:1 => \\(0\\) Connection closed\n"));
  EXPECT_THAT(out, testing::ContainsRegex(head + "~TSession\\(\\): DELETE SESSION\\(" +
                                          std::to_string(live + 1) + "\\)\n"));
  // Exactly the three lines matched above: create, done and delete.
  EXPECT_EQ(3, std::count(out.begin(), out.end(), '\n')) << out;
}

}  // namespace
