// What README.md tells an operator about the running gateway: the -13 lines
// of SNMPv3 traps that fail the library's checks, "*" and subscriptions
// held twice, how a session ends, what any control client may do, and a
// hand start beside the running service.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "Process.h"
#include "ReadmeFixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace e2e {
namespace {

class ReadmeOperatorE2E : public TReadmeTest {
 protected:
  void SetUp() override {
    TReadmeTest::SetUp();
    if (HasFatalFailure()) return;
    SubscribeOpsUser();
  }
};

// The -13 table of README.md, row by row: each SNMPv3 trap that fails the
// library's checks gives its row's line, and the same trap sent again the
// same line, whatever the library kept of earlier datagrams; none reaches
// the subscriber. (The inform row has a test of its own.)
TEST_F(ReadmeOperatorE2E, LibraryCodesOfFailedSnmpV3Traps) {
  const auto rows = DocTable(Doc("README.md"), "| line | cause |");
  ASSERT_GE(rows.size(), 7u);
  // The row whose line holds AKey, and its AIndex-th text.
  const auto line = [&](const std::string& AKey, size_t AIndex = 0) {
    for (const auto& row : rows) {
      const std::vector<std::string> codes = CodesOf(row[0]);
      if (row[0].find(AKey) != std::string::npos && AIndex < codes.size()) return SnmpV3Warning(codes[AIndex]);
    }
    ADD_FAILURE() << "no row of the -13 table holds " << AKey;
    return std::string();
  };
  ASSERT_TRUE(B.Command(R"({"cmd": 5, "user": [{"name": "plain", "mac": "00:11:22:33:44:66"}]})"));
  ASSERT_TRUE(B.WaitLog("assigned to SNMP user 'plain:00:11:22:33:44:66' [CREATE]"));
  Subscribe(B, "marker");
  const std::string wrongDigest = line("authentication failure");
  const std::string notDecrypted = line("error parsing PDU");
  const std::string tooOld = line("plaintext scopedPDU"), tooOldAuthNoPriv = line("plaintext scopedPDU", 1);
  const std::string unknownUser = line("unknown security name");
  const std::string aboveLevel = line("unsupported security level");
  EXPECT_EQ(tooOldAuthNoPriv, SnmpV3Warning("[-13]: Bad parse of ASN.1 type"));
  const struct {
    const char* what;
    std::vector<std::string> override;
    std::string line;  // the warning; "" when the trap is delivered
  } cases[] = {
      {"wrong auth pass phrase", {"-A", "wrongpass123"}, wrongDigest},
      {"other auth protocol", {"-a", "MD5"}, wrongDigest},
      {"wrong auth pass phrase, authNoPriv", {"-A", "wrongpass123", "-l", "authNoPriv"}, wrongDigest},
      {"wrong priv pass phrase", {"-X", "wrongpass123"}, notDecrypted},
      {"other priv protocol", {"-x", "DES"}, notDecrypted},
      {"unknown user", {"-u", "nobody"}, unknownUser},
      {"unknown engine ID", {"-e", "0x80009FD105AABBCCDDEEFF"}, unknownUser},
      {"more than the user has keys for",
       {"-u", "plain", "-e", "0x80009FD105001122334466", "-l", "authNoPriv"}, aboveLevel},
      {"a first trap sets the agent's time", {"-Z", "7,100000"}, ""},
      {"100 s before it: in the window", {"-Z", "7,99900"}, ""},
      {"200 s before it: outside", {"-Z", "7,99800"}, tooOld},
      {"200 s before it: outside, authNoPriv", {"-Z", "7,99800", "-l", "authNoPriv"}, tooOldAuthNoPriv},
      {"one from later on", {"-Z", "7,200000"}, ""},
      {"a reboot of the agent", {"-Z", "8,10"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int again = 0; again < (c.line.empty() ? 1 : 2); ++again) {
      ASSERT_TRUE(G.SendTrap(V3Args(c.override)));
      std::vector<std::string> warnings;
      for (const std::string& l : LinesUntilMarkerTrap(B))
        if (l.rfind("WARNING: Ignore recieved", 0) == 0) warnings.push_back(l);
      if (c.line.empty()) {
        EXPECT_TRUE(warnings.empty());
        EXPECT_THAT(A.NextCommand(), HasSubstr(R"("name": "linkUp")"));
      } else {
        EXPECT_THAT(warnings, ElementsAre(c.line)) << "sent " << again + 1 << " times";
      }
    }
  }
  // None of the failed ones reached the subscriber.
  ASSERT_TRUE(A.Command(R"({"cmd": 8})"));
  EXPECT_EQ(A.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");
}

// Subscriptions: while any client holds "*", a client of "public" alone
// gets nothing of its traps and nothing is logged for it, until "*" goes; a
// client subscribed twice gets each trap twice, and one command 7 removes
// both. (A's own frame of each trap is the marker: every frame and line of
// that trap was queued before it, so B's command 8 after it comes later.)
TEST_F(ReadmeOperatorE2E, StarHoldsEveryV1TrapAndTwiceIsTwice) {
  Subscribe(B, "public");
  Subscribe(A, "*");
  LinesUntilAnswer(B);
  ColdStart("public", {});
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"("name": "coldStart")"));
  EXPECT_THAT(LinesUntilAnswer(B), ElementsAre("Trap#0 'v1.SNMPv2-MIB.coldStart' sent to '" + Url(A) + "'"));

  ASSERT_TRUE(A.Command(R"({"cmd": 7, "user": [{"community": "*"}]})"));
  ASSERT_TRUE(B.WaitLog("OrvCTRL session '" + Url(A) + "' removed from SNMP community '*'"));
  ColdStart("public", {});
  EXPECT_THAT(B.NextCommand(), HasSubstr(R"("name": "coldStart")"));

  Subscribe(B, "public");
  LinesUntilAnswer(B);
  const size_t from = B.Logs.size();
  ColdStart("public", {});
  const std::string first = B.NextCommand();
  EXPECT_THAT(first, HasSubstr(R"("name": "coldStart")"));
  EXPECT_EQ(B.NextCommand(), first);
  const std::string sent = "Trap#0 'v1.SNMPv2-MIB.coldStart' sent to '" + Url(B) + "'";
  EXPECT_EQ(std::count(B.Logs.begin() + static_cast<long>(from), B.Logs.end(), sent), 2);

  ASSERT_TRUE(B.Command(R"({"cmd": 7, "user": [{"community": "public"}]})"));
  ColdStart("public", {});
  EXPECT_TRUE(B.WaitLog("WARNING: Ignore recieved SNMPv1 trap [-1002]: Community 'public' not registered"));
  LinesUntilAnswer(B);  // and no trap frame before the answer
}

// A client that resets its connection ends its session with -2.
TEST_F(ReadmeOperatorE2E, AResetConnectionEndsWithMinusTwo) {
  TClient c;
  Connect(c);
  const std::string url = Url(c);
  ASSERT_TRUE(c.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  const std::string assigned = "OrvCTRL session '" + url + "' assigned to SNMP community 'public'";
  ASSERT_TRUE(B.WaitLog(assigned));
  // Its own copy too: a send to it still under way would meet the reset
  // first, and the end then reads 1.
  ASSERT_TRUE(c.WaitLog(assigned));
  c.Reset();
  EXPECT_TRUE(B.WaitLog("* DONE: " + url + " => (-2) Select/poll event loop failed"));
  EXPECT_TRUE(B.WaitLog("OrvCTRL session '" + url + "' removed from SNMP community 'public'"));
}

// Any client may test pass phrases of a user it saw in the log: a wrong
// guess is refused, the right one subscribes it to that user's traps.
TEST_F(ReadmeOperatorE2E, AnyClientCanTryPassPhrasesOfAUserItSaw) {
  std::string guess = kSubscribeOpsUser;
  guess.replace(guess.find("privpass123"), 11, "guess000000");
  ASSERT_TRUE(B.Command(guess));
  EXPECT_TRUE(B.WaitLog("WARNING: SNMP user 'opsuser:00:11:22:33:44:55' could not create "
                        "(Already exists with different privacy or authorization)"));
  ASSERT_TRUE(B.Command(kSubscribeOpsUser));
  EXPECT_TRUE(B.WaitLog("OrvCTRL session '" + Url(B) + "' assigned to SNMP user 'opsuser:00:11:22:33:44:55'"));
  ASSERT_TRUE(G.SendTrap(V3Args()));
  EXPECT_THAT(B.NextCommand(), HasSubstr(R"("name": "linkUp")"));
}

// An auth_type or priv_type other than 1 and 2 means none: such a user's
// traps come without authentication and privacy.
TEST_F(ReadmeOperatorE2E, OtherProtocolNumbersMeanNone) {
  ASSERT_TRUE(B.Command(R"({"cmd": 5, "user": [{"name": "plain", "mac": "00:11:22:33:44:66", )"
                        R"("auth_type": 3, "auth_pass": "authpass123", "priv_type": 0}]})"));
  ASSERT_TRUE(B.WaitLog("assigned to SNMP user 'plain:00:11:22:33:44:66' [CREATE]"));
  ASSERT_TRUE(G.SendTrap({"-v", "3", "-e", "0x80009FD105001122334466", "-u", "plain", "-l",
                          "noAuthNoPriv", "127.0.0.1:162", "", ".1.3.6.1.6.3.1.1.5.4"}));
  EXPECT_THAT(B.NextCommand(), HasSubstr(R"("name": "linkUp")"));
}

// The receiver is not the authoritative engine: an authentic SNMPv3 trap
// sent again is delivered again. An SNMPv3 notification's first binding,
// sysUpTime.0, gives a value element; snmpTrapOID.0 gives none.
TEST_F(ReadmeOperatorE2E, AReplayedSnmpV3TrapIsDeliveredAgain) {
  const std::string datagram = G.CaptureTrap(V3Args({"-Z", "3,500"}, "{to}"));
  ASSERT_FALSE(datagram.empty());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(TGateway::SendDatagram(datagram));
    const std::string trap = A.NextCommand();
    EXPECT_THAT(trap, HasSubstr(R"("value": [{"i": )"));
    EXPECT_THAT(trap, HasSubstr(R"(, "name": "sysUpTime.0", "oid": ".1.3.6.1.2.1.1.3.0"}, {"i": 3, "name": "IF-MIB::ifIndex.3")"));
    EXPECT_THAT(trap, Not(HasSubstr(".1.3.6.1.6.3.1.1.4.1.0")));
  }
}

// TCP port 1242 listens on IPv4 only; the trap receivers on both.
TEST_F(ReadmeOperatorE2E, TheControlPortIsIPv4Only) {
  int sock = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in6 to = {};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(1242);
  to.sin6_addr = in6addr_loopback;
  EXPECT_NE(connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(sock);
  ASSERT_TRUE(A.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  ASSERT_TRUE(G.SendTrap({"-v", "1", "-c", "public", "udp6:[::1]:162", ".1.3.6.1.4.1.32473", "", "0", "0", ""}));
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"("ip": "::1")"));
}

// Started by hand where the service runs: the program cannot listen, writes
// its start and its errors into the service's log file and exits with 1;
// the service runs on.
TEST_F(ReadmeOperatorE2E, AHandStartBesideTheServiceFailsIntoTheSameLog) {
  const pid_t pid = orvtest::Spawn({G.Program}, G.Dir, G.Dir + "/hand.out", G.Dir + "/hand.out",
                                   {{"NOTIFY_SOCKET", nullptr}});
  EXPECT_EQ(orvtest::WaitChild(pid, 60000), 1) << ReadFile(G.Dir + "/hand.out");
  const std::string log = G.Log();
  EXPECT_EQ(orvtest::Count(log, "Start [1.0.0]"), 2u) << log;
  EXPECT_THAT(log, HasSubstr("ERROR: OrvCTRL TCP server could not listen on TCP port 1242 (Address already in use)"));
  EXPECT_THAT(log, HasSubstr("WARNING: SNMP trap receiver#0 is not running"));
  EXPECT_EQ(orvtest::Count(log, "Bye!"), 1u);
  ASSERT_TRUE(A.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  ASSERT_TRUE(G.SendTrap({"-v", "1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.32473", "", "0", "0", ""}));
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"("name": "coldStart")"));
  EXPECT_THAT(G.RunnerOutput(), Not(HasSubstr("STATUS=Stop")));
}

// Without the standard module that defines the generic traps, the start
// warns, and every SNMPv1 generic trap is ignored with -1005.
TEST(ReadmeStartE2E, WithoutTheGenericTrapsTheStartWarns) {
  E2E_ENTER_NAMESPACE();
  TGateway g;
  ASSERT_EQ(unlink((g.Dir + "/mibs/SNMPv2-MIB.txt").c_str()), 0);
  ASSERT_TRUE(g.StartService()) << g.RunnerOutput();
  EXPECT_THAT(g.Log(), HasSubstr("WARNING: snmpTraps MIB tree '.1.3.6.1.6.3.1.1.5' not found"));
  TClient a;
  ASSERT_TRUE(a.Connect());
  ASSERT_TRUE(a.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  ASSERT_TRUE(g.SendTrap({"-v", "1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.32473", "", "0", "0", ""}));
  EXPECT_TRUE(a.WaitLog("WARNING: Ignore recieved SNMPv1 trap [-1005]: MIB module supported generic traps not found"));
}

}  // namespace
}  // namespace e2e
