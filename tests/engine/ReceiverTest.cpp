// The receivers: their start and stop lines, a busy port, SNMPv3 traps over
// IPv4 and IPv6, and a flood of malformed datagrams.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "Ber.h"
#include "EngineHarness.h"
#include "StrictJson.h"

namespace orvtest {
namespace {

using ReceiverTest = EngineTest;

std::string Port(int APort) { return std::to_string(APort); }

TEST_F(ReceiverTest, StartAndStopLogEveryStepAndKeepThePort) {
  const std::string p = Port(TrapPort);
  const std::string starts[] = {"Starting SNMP trap receiver#0... 0.0.0.0:" + p,
                                "Starting SNMP trap receiver#1... :::" + p};
  for (const std::string& l : starts) EXPECT_EQ(1u, CountLog(l)) << l;
  EXPECT_EQ(1u, CountLog("SNMP trap receiver#0 successfuly started"));
  EXPECT_EQ(1u, CountLog("SNMP trap receiver#1 successfuly started"));

  Engine->Start(-1);
  EXPECT_EQ(1u, CountLog("WARNING: SNMP trap receiver#0 is already running"));
  EXPECT_EQ(1u, CountLog("WARNING: SNMP trap receiver#1 is already running"));

  Engine->Stop();
  Engine->Stop();
  EXPECT_EQ(1u, CountLog("SNMP trap receiver#0 stopped"));
  EXPECT_EQ(1u, CountLog("SNMP trap receiver#1 stopped"));
  EXPECT_EQ(1u, CountLog("WARNING: SNMP trap receiver#0 is not running"));
  EXPECT_EQ(1u, CountLog("WARNING: SNMP trap receiver#1 is not running"));
  EXPECT_TRUE(TSnmpProbe::Receiver(Engine, 0).RcvTrapEvent == nullptr);
  EXPECT_TRUE(TSnmpProbe::Receiver(Engine, 0).Transport == nullptr);

  // -1 takes the stored port; traps flow again.
  EXPECT_EQ(0, Engine->Start(-1));
  for (const std::string& l : starts) EXPECT_EQ(2u, CountLog(l)) << l;
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 0 0 ''");
  EXPECT_NE(std::string::npos, NextTrap(*client).find("\"name\": \"coldStart\""));
}

TEST_F(ReceiverTest, BusyPortFailsOneReceiverOnly) {
  Engine->Stop();
  int busy = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof(a);
  ASSERT_EQ(0, bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  ASSERT_EQ(0, getsockname(busy, reinterpret_cast<sockaddr*>(&a), &len));
  const int port = ntohs(a.sin_port);

  EXPECT_EQ(0, Engine->Start(port));
  EXPECT_EQ(1u, CountLog("ERROR: Net-SNMP transport could not open (No permitions or UDP port " +
                         Port(port) + " is in use)"));
  EXPECT_TRUE(TSnmpProbe::Receiver(Engine, 0).RcvTrapEvent == nullptr);
  EXPECT_TRUE(TSnmpProbe::Receiver(Engine, 1).RcvTrapEvent != nullptr);
  EXPECT_EQ(2u, CountLog("SNMP trap receiver#1 successfuly started"));
  close(busy);
}

// Counts the library's receive calls on both receivers' transports: all of
// them, and those that returned a datagram.
struct TRecvCount {
  typedef int (*TRecv)(netsnmp_transport*, void*, int, void**, int*);
  static TRecv Orig[2];
  static int Calls[2];
  static int Datagrams[2];

  template <int I>
  static int Recv(netsnmp_transport* t, void* buf, int size, void** opaque, int* olen) {
    ++Calls[I];
    const int n = Orig[I](t, buf, size, opaque, olen);
    if (n >= 0) ++Datagrams[I];
    return n;
  }
  static void Install(TSnmp* AEngine) {
    netsnmp_transport* t0 = TSnmpProbe::Receiver(AEngine, 0).Transport;
    netsnmp_transport* t1 = TSnmpProbe::Receiver(AEngine, 1).Transport;
    Orig[0] = t0->f_recv;
    Orig[1] = t1->f_recv;
    t0->f_recv = Recv<0>;
    t1->f_recv = Recv<1>;
    Calls[0] = Calls[1] = Datagrams[0] = Datagrams[1] = 0;
  }
};
TRecvCount::TRecv TRecvCount::Orig[2];
int TRecvCount::Calls[2];
int TRecvCount::Datagrams[2];

// A coldStart whose one binding carries the text AText.
std::string ColdStart(const std::string& AText) {
  return ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0,
                     ber::Binding(".1.3.6.1.4.1.32473.1.1.0", ber::Tlv(0x04, AText)));
}

// Sends ADatagram to the receivers' port on the IPv4 or the IPv6 loopback.
void SendTo(int APort, bool AIPv6, const std::string& ADatagram) {
  int s = socket(AIPv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to4{};
  to4.sin_family = AF_INET;
  to4.sin_port = htons(APort);
  to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 to6{};
  to6.sin6_family = AF_INET6;
  to6.sin6_port = htons(APort);
  to6.sin6_addr = in6addr_loopback;
  const sockaddr* to =
      AIPv6 ? reinterpret_cast<sockaddr*>(&to6) : reinterpret_cast<sockaddr*>(&to4);
  EXPECT_EQ(ssize_t(ADatagram.size()), sendto(s, ADatagram.data(), ADatagram.size(), 0, to,
                                              AIPv6 ? sizeof(to6) : sizeof(to4)));
  close(s);
}

// A burst on one receiver is read by its own read events, many datagrams
// each, and delivered whole and in order; the other receiver's socket is
// never read. A trap on receiver 1 while receiver 0 idles arrives once.
TEST_F(ReceiverTest, BurstOnOneReceiverIsDrainedInOrderAndTheOtherIsNotRead) {
  auto client = Client();
  Subscribe(*client, "public");
  TRecvCount::Install(Engine);
  const int kBurst = 40;
  for (int i = 0; i < kBurst; ++i) SendTo(TrapPort, false, ColdStart("seq " + std::to_string(i)));
  for (int i = 0; i < kBurst; ++i) {
    const std::string body = NextTrap(*client);
    EXPECT_NE(std::string::npos, body.find("\"s\": \"seq " + std::to_string(i) + "\""))
        << i << ": " << body;
  }
  EXPECT_EQ(kBurst, TRecvCount::Datagrams[0]);
  // One empty read ends each read event: a few for the burst, not one a datagram.
  EXPECT_GE(TRecvCount::Calls[0] - kBurst, 1);
  EXPECT_LE(TRecvCount::Calls[0] - kBurst, kBurst / 8);
  EXPECT_EQ(0, TRecvCount::Calls[1]);
  // Nothing more came of the burst: a marker sent after it is next.
  std::string mark = NextMark();
  SendTo(TrapPort, false, ColdStart(mark));
  EXPECT_TRUE(NoTrapBefore(*client, mark));

  const int calls0 = TRecvCount::Calls[0];
  SendTo(TrapPort, true, ColdStart("on IPv6"));
  EXPECT_NE(std::string::npos, NextTrap(*client).find("\"s\": \"on IPv6\""));
  EXPECT_EQ(1, TRecvCount::Datagrams[1]);
  EXPECT_EQ(calls0, TRecvCount::Calls[0]);
  mark = NextMark();
  SendTo(TrapPort, true, ColdStart(mark));
  EXPECT_TRUE(NoTrapBefore(*client, mark));
}

// The 1000 s time-out reads nothing, even with a datagram waiting, and the
// receivers stay armed: the datagram comes with the next read event.
TEST_F(ReceiverTest, TimeOutReadsNothingAndTheReceiversStayArmed) {
  auto client = Client();
  Subscribe(*client, "public");
  TRecvCount::Install(Engine);
  SendTo(TrapPort, false, ColdStart("waiting"));
  for (int i = 0; i < 2; ++i) TSnmpProbe::ReadEvent(Engine, i, EV_TIMEOUT);
  EXPECT_EQ(0, TRecvCount::Calls[0] + TRecvCount::Calls[1]);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(event_pending(TSnmpProbe::Receiver(Engine, i).RcvTrapEvent, EV_READ, nullptr));
  EXPECT_NE(std::string::npos, NextTrap(*client).find("\"s\": \"waiting\""));
  EXPECT_EQ(1, TRecvCount::Datagrams[0]);
}

// The options that send a trap as the user alice subscribes to in V3Test.
const char kAlice[] =
    "-v 3 -e 0x80009FD105001122334455 -u alice -l authPriv -a SHA -A authpass1 -x AES -X privpass1";

class V3Test : public EngineTest {
 protected:
  static std::string Started(const std::string& AIP, int APort, unsigned AUptime) {
    return "{\"cmd\": 1, \"trap\": [{\"name\": \"orvTestStarted\", "
           "\"oid\": \".1.3.6.1.4.1.40913.1.2.1\", \"src\": {\"ip\": \"" + AIP +
           "\", \"mib\": \"ORVANE-TEST-MIB\", \"oid\": \".1.3.6.1.4.1.40913.1.2\", \"port\": " +
           std::to_string(APort) + "}, \"value\": [{\"i\": " + std::to_string(AUptime) +
           ", \"name\": \"SNMPv2-MIB::sysUpTime.0\", \"oid\": \".1.3.6.1.2.1.1.3.0\"}, "
           "{\"i\": 5, \"name\": \"orvTestIndex.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.1.0\"}, "
           "{\"name\": \"orvTestText.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.2.0\", "
           "\"s\": \"hello\"}], \"version\": 3}]}";
  }

  static const char* Bindings() {
    return ".1.3.6.1.4.1.40913.1.2.1 .1.3.6.1.4.1.40913.1.1.1.0 i 5 "
           ".1.3.6.1.4.1.40913.1.1.2.0 s hello";
  }
};

TEST_F(V3Test, ShaAesOverIPv4AndMd5DesOverIPv6AreDecoded) {
  auto client = Client();
  SubscribeUser(*client, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  SubscribeUser(*client, "bob", "00:11:22:33:44:66", 1, "authpass2", 1, "privpass2");

  SnmpTrap(std::string("-v 3 -e 0x80009FD105001122334455 -u alice -l authPriv -a SHA -A "
                       "authpass1 -x AES -X privpass1 -- 12345 ") + Bindings());
  std::string body = NextTrap(*client);
  EXPECT_EQ(Started("127.0.0.1", SourcePort(body), 12345), body);
  EXPECT_TRUE(strictjson::IsStrictJson(body));
  EXPECT_EQ(1u, CountLog("Trap#0 'v3.ORVANE-TEST-MIB.orvTestStarted' sent to 'raw://127.0.0.1:" +
                         std::to_string(client->LocalPort()) + "'"));

  SnmpTrap(std::string("-v 3 -e 0x80009FD105001122334466 -u bob -l authPriv -a MD5 -A "
                       "authpass2 -x DES -X privpass2 -- 777 ") + Bindings(),
           "::1");
  body = NextTrap(*client);
  EXPECT_EQ(Started("::1", SourcePort(body), 777), body);
}

TEST_F(V3Test, UnknownTrapOIDIsDropped) {
  auto client = Client();
  SubscribeUser(*client, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  SnmpTrap("-v 3 -e 0x80009FD105001122334455 -u alice -l authPriv -a SHA -A authpass1 -x AES "
           "-X privpass1 -- 1 .1.3.6.1.4.1.32473.1");
  EXPECT_TRUE(WaitLog("WARNING: Ignore recieved SNMPv3 trap [-1007]: "
                      "Trap OID '.1.3.6.1.4.1.32473.1' not supported"));
  EXPECT_TRUE(NoTrapBeforeTrap(*client, kAlice));
}

TEST_F(V3Test, WrongPassPhraseIsDroppedWithTheLibraryCode) {
  auto client = Client();
  SubscribeUser(*client, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  SnmpTrap(std::string("-v 3 -e 0x80009FD105001122334455 -u alice -l authPriv -a SHA -A "
                       "wrongpass -x AES -X privpass1 -- 1 ") + Bindings());
  // The library hands the failed message to the input callback with its
  // authentication failure, and reports its parse code to the post-parse hook.
  const std::string tail = ": s_snmp_errno=" + std::to_string(SNMPERR_USM_AUTHENTICATIONFAILURE) +
                           ": TSnmp::SnmpInputHandler()";
  EXPECT_TRUE(PumpUntil(
      [&] {
        for (const std::string& l : Log())
          if (l.rfind("ERROR: SnmpRouting.cpp:", 0) == 0 && l.size() > tail.size() &&
              l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
            return true;
        return false;
      },
      5000));
  size_t warnings = 0;
  for (const std::string& l : Log())
    warnings += l.rfind("WARNING: Ignore recieved SNMPv3 trap [-", 0) == 0;
  EXPECT_EQ(1u, warnings);
  EXPECT_TRUE(NoTrapBeforeTrap(*client, kAlice));
  // the failure does not stick to the receiver
  SnmpTrap(std::string("-v 3 -e 0x80009FD105001122334455 -u alice -l authPriv -a SHA -A "
                       "authpass1 -x AES -X privpass1 -- 12345 ") + Bindings());
  std::string body = NextTrap(*client);
  EXPECT_EQ(Started("127.0.0.1", SourcePort(body), 12345), body);
}

// The datagram snmptrap sends for AArgs, caught on a socket of the test.
std::string CapturePacket(EngineTest& ATest, int& ATrapPort,
                          const std::function<void()>& ASend) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  EXPECT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
  EXPECT_EQ(0, getsockname(s, reinterpret_cast<sockaddr*>(&a), &len));
  const int saved = ATrapPort;
  ATrapPort = ntohs(a.sin_port);
  ASend();
  ATrapPort = saved;
  char buf[65536];
  ssize_t n = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
  close(s);
  return n > 0 ? std::string(buf, n) : std::string();
}

// Thousands of random, truncated and mutated datagrams on both receivers:
// the engine survives and still decodes a good trap afterwards.
TEST_F(V3Test, MalformedDatagramsNeverStopTheEngine) {
  auto client = Client();
  Subscribe(*client, "public");
  SubscribeUser(*client, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  const std::string good[] = {
      CapturePacket(*this, TrapPort,
                    [&] {
                      SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 1 '' "
                               ".1.3.6.1.4.1.40913.1.1.2.0 s hello .1.3.6.1.4.1.40913.1.1.6.0 "
                               "o .1.3.6.1.2.1.2.2.1.1");
                    }),
      CapturePacket(*this, TrapPort,
                    [&] {
                      SnmpTrap(std::string("-v 3 -e 0x80009FD105001122334455 -u alice -l "
                                           "authPriv -a SHA -A authpass1 -x AES -X privpass1 "
                                           "-- 5 ") + Bindings());
                    }),
      CapturePacket(*this, TrapPort, [&] { SnmpTrap("-v 2c -c public -- 5 .1.3.6.1.6.3.1.1.5.1"); }),
  };
  for (const std::string& g : good) ASSERT_FALSE(g.empty());

  std::mt19937 rnd(162);
  for (int n = 0; n < 3000; ++n) {
    std::string d = good[rnd() % 3];
    switch (rnd() % 3) {
      case 0:
        d.resize(rnd() % d.size());
        break;
      case 1:
        for (int k = 1 + rnd() % 3; k > 0; --k) d[rnd() % d.size()] = static_cast<char>(rnd());
        break;
      default:
        d.resize(rnd() % 600);
        for (char& c : d) c = static_cast<char>(rnd());
    }
    SendTo(TrapPort, n % 10 == 0, d);
    if (n % 16 == 0) Pump();
  }

  // Each receiver still decodes a trap that follows all it was sent.
  auto last = Client();
  Subscribe(*last, "final");
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    SnmpTrap("-v 1 -c final -- .1.3.6.1.4.1.32473 192.0.2.7 3 0 ''", host);
    std::string body = NextTrap(*last, 30000);  // after what remains of the flood
    EXPECT_NE(std::string::npos, body.find("\"name\": \"linkUp\"")) << body;
  }
}

}  // namespace
}  // namespace orvtest
