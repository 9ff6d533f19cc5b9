// Control sessions over real loopback connections: the hand-shake, messages
// to the callback, the end reports, sends to ended sessions, listening, and
// random input from many clients.
#include <unistd.h>

#include <random>
#include <regex>

#include "Harness.h"

namespace orvtest {
namespace {

std::string Url(const FrameClient& c) { return "raw://127.0.0.1:" + std::to_string(c.LocalPort()); }

TEST_F(ControlTest, NewClientGetsItsConnectLineThenItsStatus) {
  auto first = Greeted();
  auto c = NewClient();
  TFrame f;
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(f.ID, orvctrl::MSG_LOG);
  EXPECT_EQ(f.Body, LogBody("* CONNECT: " + Url(*c)));
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(f.ID, orvctrl::MSG_SESSION_STATUS);
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(f.Body, "{\"session_id\": \"" + s->SessionID +
                        "\", \"sw_id\": 0, \"sw_ver\": \"0.0.0\"}");
  EXPECT_FALSE(s->SessionID.empty());
  // The earlier client hears the newcomer's connect line.
  ASSERT_TRUE(first->ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, LogBody("* CONNECT: " + Url(*c)));
}

TEST_F(ControlTest, ClientMessagesReachTheCallbackInOrder) {
  auto c = Greeted();
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_TRUE(c->SendRaw(EncodeFrame(EncodePayload(3, "{\"cmd\": 8}")) +
                         EncodeFrame(EncodePayload(7, "")) + EncodeFrame(EncodePayload(0, "x"))));
  ASSERT_TRUE(PumpUntil([&] { return Srv->Messages.size() >= 4; }, 2000));
  const std::vector<std::pair<unsigned, std::string>> want = {
      {3, "{\"cmd\": 8}"}, {7, ""}, {0, "x"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Srv->Messages[i + 1].ID, want[i].first);
    EXPECT_EQ(Srv->Messages[i + 1].Body, want[i].second);
    EXPECT_EQ(Srv->Messages[i + 1].Session, s);
  }
}

// How a session ends and what its end report says.
TEST_F(ControlTest, EndReports) {
  struct Case {
    const char* name;
    std::function<void(FrameClient&)> end;
    int res;
    const char* text;
  };
  std::string badCrc = EncodeFrame(EncodePayload(3, "b"));
  badCrc.back() ^= 1;
  const Case cases[] = {
      {"peer closes", [](FrameClient& c) { c.Close(); }, 1, "Connection closed by remote host"},
      {"bad CRC", [&](FrameClient& c) { c.SendRaw(EncodeFrame(EncodePayload(3, "a")) + badCrc); },
       0, "Connection closed"},
      {"bad magic", [](FrameClient& c) { c.SendRaw(std::string("$\x01\x00\x00zzz", 7)); }, 0, "Connection closed"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Srv->Messages.clear();
    auto c = Greeted();
    std::string url = Url(*c);
    orvctrl::TSession* s = SessionOf(c->LocalPort());
    ASSERT_NE(s, nullptr);
    k.end(*c);
    ASSERT_TRUE(PumpUntil([&] { return !Srv->With(orvctrl::MSG_SESSION_DONE).empty(); }, 2000));
    TRecord done = Srv->With(orvctrl::MSG_SESSION_DONE)[0];
    EXPECT_EQ(done.Session, s);
    EXPECT_EQ(done.Body, "{\"err_str\": \"" + std::string(k.text) + "\", \"res\": " +
                             std::to_string(k.res) + ", \"url\": \"" + url + "\"}");
    if (k.res == 0) {
      EXPECT_TRUE(c->WaitClosed(2000));  // the server closed the connection
      // Frames before the bad one were delivered, nothing after it.
      auto cmds = Srv->With(orvctrl::MSG_COMMAND);
      EXPECT_EQ(cmds.size(), std::string(k.name) == "bad CRC" ? 1u : 0u);
    }
    // The ended session is no longer a target.
    EXPECT_EQ(Srv->SendMessageTo(orvctrl::MSG_COMMAND, const_cast<char*>("x"), 1, s), -1);
    EXPECT_EQ(Srv->SendFrameTo(orvctrl::TOutFrame(orvctrl::MSG_COMMAND, "x", 1), s), -1);
  }
}

TEST_F(ControlTest, SendToUnknownSessionAndBroadcastWithoutClients) {
  EXPECT_EQ(Srv->SendMessageAll(orvctrl::MSG_LOG, const_cast<char*>("abcd"), 5), 0);
  int dummy;
  auto* never = reinterpret_cast<orvctrl::TSession*>(&dummy);
  EXPECT_EQ(Srv->SendMessageTo(orvctrl::MSG_COMMAND, const_cast<char*>("x"), 1, never), -1);
  EXPECT_EQ(Srv->SendFrameTo(orvctrl::TOutFrame(orvctrl::MSG_COMMAND, "x", 1), never), -1);
  EXPECT_EQ(Srv->FindAuthSession(0), nullptr);
}

TEST_F(ControlTest, SendMessageExceptSkipsOneSession) {
  auto a = Greeted();
  auto b = Greeted();
  TFrame f;
  ASSERT_TRUE(a->ReadFrame(&f, 2000));  // b's connect line
  orvctrl::TSession* sa = SessionOf(a->LocalPort());
  EXPECT_EQ(Srv->SendMessageExcept(orvctrl::MSG_COMMAND, const_cast<char*>("hi"), 2, sa), 0);
  ASSERT_TRUE(b->ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, "hi");
  EXPECT_TRUE(FramesBefore(*a, "marker").empty());
}

TEST_F(ControlTest, ListenOnBusyPortFailsAndServerStaysUsable) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);

  TTestServer other(Base);
  EXPECT_LT(other.Listen(ntohs(addr.sin_port)), 0);
  EXPECT_EQ(other.Sock(), 0);
  EXPECT_EQ(other.IsActive(), 0);
  EXPECT_STRNE(other.ErrorStr, "");
  ASSERT_EQ(other.Listen(0), 0);
  EXPECT_EQ(other.IsActive(), 1);
  FrameClient c([this] { Pump(); });
  ASSERT_TRUE(c.Connect("127.0.0.1", other.Port()));
  TFrame f;
  ASSERT_TRUE(c.ReadFrame(&f, 2000));  // its status (its connect line went to Srv's clients)
  EXPECT_EQ(f.ID, orvctrl::MSG_SESSION_STATUS);
  c.Close();
  ASSERT_TRUE(PumpUntil([&] { return other.Live() == 0; }, 2000));
  other.Close();
  EXPECT_EQ(other.IsActive(), 0);
  close(holder);
}

// A hundred clients send random bytes; each bad stream ends only its own
// session, and a well-behaved client stays connected throughout.
TEST_F(ControlTest, RandomStreamsFromManyClientsEndOnlyTheirOwnSessions) {
  auto good = Greeted();
  std::mt19937 rng(1242);
  std::vector<std::unique_ptr<FrameClient>> clients;
  for (int i = 0; i < 100; ++i) {
    clients.push_back(NewClient());
    // Let the server accept it: the listen backlog is short.
    ASSERT_TRUE(PumpUntil([&] { return SessionOf(clients.back()->LocalPort()) != nullptr; }, 2000));
    std::string junk(1 + rng() % 3000, '\0');
    for (char& ch : junk) ch = static_cast<char>(rng());
    if (i % 4 == 0) junk = EncodeFrame(EncodePayload(rng() % 2 ? 3 : 7, junk.substr(0, 50))) + junk;
    if (i % 4 == 1) junk[0] = '#';  // a plausible head with random length
    clients.back()->SendRaw(junk);
  }
  ASSERT_TRUE(PumpUntil([&] { return Srv->With(orvctrl::MSG_SESSION_DONE).size() > 20; }, 3000));
  clients.clear();  // the rest close their connections
  ASSERT_TRUE(PumpUntil([&] { return Srv->Live() == 1; }, 5000)) << Srv->Live();
  std::string body = "still here";
  ASSERT_TRUE(good->SendMessage(3, body));
  ASSERT_TRUE(PumpUntil([&] {
    auto cmds = Srv->With(orvctrl::MSG_COMMAND);
    return !cmds.empty() && cmds.back().Body == body;
  }, 2000));
  orvctrl::Debug(1, "after the storm");
  TFrame f;
  bool heard = false;
  while (!heard && good->ReadFrame(&f, 2000)) heard = f.Body == LogBody("after the storm");
  EXPECT_TRUE(heard);
}

// With both trace switches on, the control session's own lines go through the
// log: a new client's first frame is its CREATE line, and the others hear the
// DELETE line of a session that ended.
TEST_F(ControlTest, TraceLinesGoThroughTheLogWithBothSwitches) {
  struct TVerbose {
    TVerbose() { orvtcp2::TSession::Verbose = true; }
    ~TVerbose() { orvtcp2::TSession::Verbose = false; }
  } verbose;
  auto watcher = NewClient();
  TFrame f;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(watcher->ReadFrame(&f, 2000));  // CREATE, CONNECT, status
  auto c = NewClient();
  const std::string head = "\\[V\\] [^:]+:\\d+: orvctrl::";
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_TRUE(std::regex_match(f.Body, std::regex(head + "TPlainSession::TPlainSession\\(\\): CREATE "
                                                  "SESSION\\(\\d+\\): " + Url(*c) + std::string(1, '\0'))))
      << f.Body;
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, LogBody("* CONNECT: " + Url(*c)));
  ASSERT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(f.ID, orvctrl::MSG_SESSION_STATUS);

  std::string url = Url(*c);
  c->Close();
  ASSERT_TRUE(PumpUntil([&] { return Srv->Live() == 1; }, 2000));
  std::vector<std::string> heard;
  for (const TFrame& b : FramesBefore(*watcher, "marker")) heard.push_back(b.Body);
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[1], LogBody("* CONNECT: " + url));
  EXPECT_TRUE(std::regex_match(heard[2], std::regex(head + "TSession::~TSession\\(\\): DELETE SESSION\\(\\d+\\)" +
                                                    std::string(1, '\0'))))
      << heard[2];

  // Detail lines off: no trace line reaches a client.
  orvctrl::DebugEnable = 0;
  auto quiet = NewClient();
  ASSERT_TRUE(quiet->ReadFrame(&f, 2000));
  EXPECT_EQ(f.Body, LogBody("* CONNECT: " + Url(*quiet)));
}

// An accept that fails for want of descriptors is logged once with the
// system's text, listening pauses instead of failing again at once, and the
// connection waiting behind it is served after the pause.
TEST_F(ControlTest, AcceptOutOfDescriptorsIsLoggedOnceAndServedAfterAPause) {
  auto watcher = Greeted();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(Srv->Port()));
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);  // waits in the backlog
  sockaddr_in local{};
  socklen_t len = sizeof local;
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  std::string url = "raw://127.0.0.1:" + std::to_string(ntohs(local.sin_port));

  orvtest::TNoFreeDescriptors none;
  ASSERT_TRUE(none.Lowered());
  auto failed = std::chrono::steady_clock::now();
  Pump();  // the accept fails: no descriptor left
  ASSERT_TRUE(none.Restore());

  std::vector<std::string> heard;
  TFrame f;
  while (watcher->ReadFrame(&f, 3000)) {
    heard.push_back(f.Body);
    if (f.Body == LogBody("* CONNECT: " + url)) break;
  }
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - failed).count();
  EXPECT_EQ(heard, std::vector<std::string>({LogBody("ERROR on accept: Too many open files"),
                                             LogBody("* CONNECT: " + url)}));
  EXPECT_GT(waited, 0.5);  // served after the pause, not at once
  EXPECT_NE(SessionOf(ntohs(local.sin_port)), nullptr);
  close(fd);
}

// A burst of clients connecting at once (a reconnect storm) all get in and
// are greeted, each with its own connect line first, then its status.
TEST_F(ControlTest, BurstOfClientsIsAllGreeted) {
  const int kClients = 300;
  struct TPeer {
    int Sock = -1;
    std::string In;
    std::vector<TFrame> Frames;
  };
  std::vector<TPeer> peers(kClients);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(Srv->Port()));
  for (TPeer& p : peers) {
    p.Sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(p.Sock, 0);
    int r = connect(p.Sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << strerror(errno);
  }
  int greeted = 0;
  PumpUntil(
      [&] {
        for (TPeer& p : peers) {
          char buf[4096];
          ssize_t n;
          while ((n = recv(p.Sock, buf, sizeof buf, 0)) > 0) p.In.append(buf, n);
          TFrame f;
          long used;
          while (p.Frames.size() < 2 && (used = DecodeFrame(p.In, &f)) > 0) {
            p.Frames.push_back(f);
            p.In.erase(0, used);
            if (p.Frames.size() == 2) greeted++;
          }
        }
        return greeted == kClients;
      },
      30000);
  EXPECT_EQ(greeted, kClients);
  for (TPeer& p : peers) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(p.Sock, reinterpret_cast<sockaddr*>(&local), &len);
    const std::string url = "raw://127.0.0.1:" + std::to_string(ntohs(local.sin_port));
    ASSERT_EQ(p.Frames.size(), 2u) << url;
    EXPECT_EQ(p.Frames[0].Body, LogBody("* CONNECT: " + url));
    EXPECT_EQ(p.Frames[1].ID, orvctrl::MSG_SESSION_STATUS);
    close(p.Sock);
  }
}

}  // namespace
}  // namespace orvtest
