// Outgoing sessions on loopback: direct connect, refusal, connect time-out,
// name resolution through a real resolver base, and deletion while pending.
#include <event2/dns.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "Files.h"
#include "Net.h"
#include "SessionFixture.h"

using orvtest::TListener;
using orvtest::TProbe;
using orvtest::TRecord;

namespace {

// A name server on a loopback UDP port: answers every query "no such name"
// (or stays silent) and counts the IPv4 address queries.
class TNameServer {
 public:
  TNameServer(event_base* ABase, bool AAnswer) : FAnswer(AAnswer) {
    FSock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = TListener::Loopback(0);
    bind(FSock, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    getsockname(FSock, reinterpret_cast<sockaddr*>(&a), &l);
    Address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    FEvent = event_new(ABase, FSock, EV_READ | EV_PERSIST, OnQuery, this);
    event_add(FEvent, nullptr);
  }
  ~TNameServer() {
    event_free(FEvent);
    close(FSock);
  }

  std::string Address;
  int AQueries = 0;

 private:
  static void OnQuery(evutil_socket_t fd, short, void* arg) {
    TNameServer* self = static_cast<TNameServer*>(arg);
    unsigned char msg[512];
    sockaddr_in from = {};
    socklen_t fl = sizeof(from);
    ssize_t n = recvfrom(fd, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n < 17) return;
    size_t at = 12;
    while (at < static_cast<size_t>(n) && msg[at] != 0) at += msg[at] + 1u;
    if (at + 2 < static_cast<size_t>(n) && msg[at + 1] == 0 && msg[at + 2] == 1) self->AQueries++;
    if (!self->FAnswer) return;
    msg[2] |= 0x80;                          // a response
    msg[3] = static_cast<unsigned char>(0x80 | 3);  // recursion available, NXDOMAIN
    sendto(fd, msg, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
  }

  bool FAnswer;
  int FSock = -1;
  event* FEvent = nullptr;
};

class ConnectTest : public orvtest::TLoopTest {
 protected:
  void TearDown() override {
    orvtcp2::TSession::FDnsBase = nullptr;
    if (Dns) evdns_base_free(Dns, 1);
    orvtest::TLoopTest::TearDown();
  }
  // Gives the layer a resolver that reads a hosts file of our own.
  void UseResolver(const std::string& ANameServer) {
    Dns = evdns_base_new(Base, 0);
    ASSERT_NE(nullptr, Dns);
    orvtest::TTempDir dir("session2-hosts");
    const std::string hosts = dir.Path() + "/hosts";
    std::ofstream(hosts) << "127.0.0.1 localhost\n";
    ASSERT_EQ(0, evdns_base_load_hosts(Dns, hosts.c_str()));
    if (!ANameServer.empty()) {
      ASSERT_EQ(0, evdns_base_nameserver_ip_add(Dns, ANameServer.c_str()));
    }
    orvtcp2::TSession::Init(Base, Dns);
  }
  // Fills the backlog of a listener that never accepts, so that a further
  // connect to it gets no answer and stays pending; close the sockets after.
  static std::vector<int> FillBacklog(const TListener& APeer) {
    std::vector<int> fillers;
    for (int i = 0; i < 8; i++) {
      int c = socket(AF_INET, SOCK_STREAM, 0);
      unsigned long nb = 1;
      ioctlsocket(c, FIONBIO, &nb);
      sockaddr_in a = TListener::Loopback(APeer.Port);
      connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a));
      fillers.push_back(c);
    }
    // Full once the listener holds a connection it has not accepted.
    EXPECT_TRUE(orvtest::WaitUntil([&] { return orvtest::ReceiveQueue(APeer.Port, 0) >= 1; }, 10000));
    return fillers;
  }
  std::shared_ptr<TRecord> Rec = std::make_shared<TRecord>();
  evdns_base* Dns = nullptr;
};

TEST_F(ConnectTest, AddressConnectsAndGetsItsReadEvent) {
  orvtcp2::TSession::DefaultRawTimeout = 7;
  TListener peer;
  TProbe* s = new TProbe(Rec, peer.Url(), 0);
  EXPECT_EQ(0, Rec->Connects) << "reported from the loop, not from the constructor";
  ASSERT_TRUE(RunUntil([&] { return Rec->Connects == 1; }));
  EXPECT_EQ(peer.Url(), Rec->ConnectUrl);
  EXPECT_EQ(7, s->GetTimeout());
  int far = peer.Accept();
  send(far, "pong", 4, 0);
  s->SendString("ping");  // leaves when the loop runs
  ASSERT_TRUE(RunUntil([&] { return Rec->Received == "pong"; }));
  char b[4];
  EXPECT_EQ(4, recv(far, b, 4, MSG_WAITALL));
  EXPECT_EQ(0, memcmp(b, "ping", 4));
  s->Connect("raw://127.0.0.1:1", 0);  // has a socket: nothing happens
  // The connection stands: a byte sent after the call still arrives.
  send(far, "!", 1, 0);
  ASSERT_TRUE(RunUntil([&] { return Rec->Received == "pong!" || Rec->Dones > 0; }));
  EXPECT_EQ(0, Rec->Dones);
  EXPECT_EQ(1, Rec->Connects);
  close(far);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(1, Rec->DoneRes);
}

TEST_F(ConnectTest, RefusedConnectEndsWithMinusTheError) {
  const std::string url = "raw://127.0.0.1:" + std::to_string(TListener::FreePort());
  new TProbe(Rec, url, 0);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(-ECONNREFUSED, Rec->DoneRes);
  EXPECT_EQ(strerror(ECONNREFUSED), Rec->DoneText);
  EXPECT_EQ(url, Rec->DoneUrl);
  EXPECT_EQ(0, Rec->Connects);
}

TEST_F(ConnectTest, ImmediateFailureIsReportedFromTheLoop) {
  // Not an address: the connect goes to 255.255.255.255 and fails at once.
  new TProbe(Rec, "raw://not-an-address:80", 0);
  EXPECT_EQ(0, Rec->Dones);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(1, Rec->Dones);
  EXPECT_LT(Rec->DoneRes, 0);
}

TEST_F(ConnectTest, UnansweredConnectTimesOut) {
  orvtcp2::TSession::DefaultConnectTimeout = 1;
  // A listener that never accepts: once its backlog is full, SYNs go unanswered.
  TListener peer(0);
  std::vector<int> fillers = FillBacklog(peer);
  new TProbe(Rec, peer.Url(), 0);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }, 5000));
  EXPECT_EQ(-28, Rec->DoneRes) << Rec->DoneText;
  EXPECT_TRUE(Rec->DoneText == "Connection timed out after 1000 milliseconds" ||
              Rec->DoneText == "Connection timed out after 2000 milliseconds")
      << Rec->DoneText;
  for (int c : fillers) close(c);
}

TEST_F(ConnectTest, SendQueueOverflowWhileConnectingEndsTheSession) {
  orvtcp2::TSession::DefaultConnectTimeout = 30;
  orvtcp2::TSession::MaxSendQueue = 1000;
  TListener peer(0);
  std::vector<int> fillers = FillBacklog(peer);
  TProbe* s = new TProbe(Rec, peer.Url(), 0);
  Run(50);
  EXPECT_EQ(500u, s->SendBuffer(std::string(500, 'a').data(), 500));
  EXPECT_EQ(static_cast<size_t>(-1), s->SendBuffer(std::string(600, 'b').data(), 600));
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }, 5000)) << "no end before the connect time-out";
  EXPECT_EQ(1, Rec->Dones);
  EXPECT_EQ(-4, Rec->DoneRes);
  EXPECT_EQ("Send queue overflow", Rec->DoneText);
  EXPECT_EQ(peer.Url(), Rec->DoneUrl);
  EXPECT_EQ(0, Rec->Connects);
  for (int c : fillers) close(c);
}

TEST_F(ConnectTest, CloseWhileConnectingEndsOnceWithItsResult) {
  // Requested before the loop has seen the connect complete.
  TListener peer;
  TProbe* s = new TProbe(Rec, peer.Url(), 0);
  s->Close(-9, "closed while connecting");
  s->Close();
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  RunOnce();
  EXPECT_EQ(1, Rec->Dones);
  EXPECT_EQ(-9, Rec->DoneRes);
  EXPECT_EQ("closed while connecting", Rec->DoneText);
  EXPECT_EQ(0, Rec->Connects);
}

TEST_F(ConnectTest, ResolvedNameConnects) {
  UseResolver("");
  TListener peer;
  const std::string url = "raw://localhost:" + std::to_string(peer.Port) + "/page";
  new TProbe(Rec, url, -1);
  EXPECT_EQ(0, Rec->Connects);  // the hosts file answers at once; the loop reports it
  ASSERT_TRUE(RunUntil([&] { return Rec->Connects == 1; }));
  EXPECT_EQ(url, Rec->ConnectUrl);
  int far = peer.Accept();
  close(far);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(1, Rec->DoneRes);
}

TEST_F(ConnectTest, UnresolvableNameIsTriedTwiceThenEndsWithMinusThree) {
  TNameServer ns(Base, true);
  UseResolver(ns.Address);
  new TProbe(Rec, "raw://no-such-host.test:1242", 0);
  ASSERT_TRUE(RunUntil([&] { return Rec->Deleted; }));
  EXPECT_EQ(-3, Rec->DoneRes);
  EXPECT_EQ("no-such-host.test", Rec->DoneUrl);
  EXPECT_EQ(evutil_gai_strerror(EVUTIL_EAI_NONAME), Rec->DoneText);
  EXPECT_EQ(2, ns.AQueries);
}

TEST_F(ConnectTest, DeletingAPendingSessionCancelsItsWork) {
  TNameServer silent(Base, false);
  UseResolver(silent.Address);
  TProbe* resolving = new TProbe(Rec, "raw://silent.test:1", 0);
  ASSERT_TRUE(RunUntil([&] { return silent.AQueries > 0; }));
  delete resolving;

  orvtcp2::TSession::FDnsBase = nullptr;
  TListener peer;
  auto rec2 = std::make_shared<TRecord>();
  delete new TProbe(rec2, peer.Url(), 0);  // its connect event never runs
  RunOnce();
  EXPECT_EQ(0, Rec->Dones + Rec->Connects + rec2->Dones + rec2->Connects);
}

}  // namespace
