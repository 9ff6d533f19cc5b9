// What anyone can send to the trap port, sent with the agent's real tools or
// byte by byte: SNMPv3 traps below the level their user was registered
// with, requests and informs, a datagram of thousands of bindings, and texts
// with surrogate escapes that are not pairs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Ber.h"
#include "EngineHarness.h"
#include "StrictJson.h"

namespace orvtest {
namespace {

using TrapSafetyTest = EngineTest;

const char kStarted[] = " -- 1 .1.3.6.1.4.1.40913.1.2.1";

TEST_F(TrapSafetyTest, SnmpV3TrapsBelowTheUsersLevelAreDropped) {
  auto client = Client();
  SubscribeUser(*client, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  SubscribeUser(*client, "carol", "00:11:22:33:44:77", 2, "authpass3", 0, "");
  SubscribeUser(*client, "dave", "00:11:22:33:44:88", 0, "", 0, "");
  const std::string alice = "-v 3 -e 0x80009FD105001122334455 -u alice ";
  const std::string carol = "-v 3 -e 0x80009FD105001122334477 -u carol ";
  const std::string dave = "-v 3 -e 0x80009FD105001122334488 -u dave ";
  const std::string low =
      "WARNING: Ignore recieved SNMPv3 trap [-1009]: Security level below the user's "
      "registered level";
  const std::string refused = ": s_snmp_errno=" + std::to_string(SNMPERR_USM_AUTHENTICATIONFAILURE) +
                              ": TSnmp::SnmpInputHandler()";
  const struct {
    std::string Args;
    std::string Line;  // the line that drops it; empty when delivered
  } cases[] = {
      {alice + "-l noAuthNoPriv", low},
      {alice + "-l authNoPriv -a SHA -A authpass1", low},
      {alice + "-l authNoPriv -a SHA -A wrongpass1", refused},
      {alice + "-l authPriv -a SHA -A authpass1 -x AES -X privpass1", ""},
      {carol + "-l noAuthNoPriv", low},
      {carol + "-l authNoPriv -a SHA -A authpass3", ""},
      {dave + "-l noAuthNoPriv", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    if (c.Line.empty()) {
      SnmpTrap(c.Args + kStarted);
      const std::string body = NextTrap(*client);
      EXPECT_NE(std::string::npos, body.find("\"name\": \"orvTestStarted\"")) << body;
      EXPECT_NE(std::string::npos, body.find("\"version\": 3")) << body;
      continue;
    }
    const bool warning = c.Line == low;
    const size_t before = warning ? CountLog(low) : CountLogAround("ERROR: ", refused);
    SnmpTrap(c.Args + kStarted);
    EXPECT_TRUE(PumpUntil(
        [&] { return (warning ? CountLog(low) : CountLogAround("ERROR: ", refused)) > before; },
        5000));
    EXPECT_TRUE(NoTrapBeforeTrap(*client, dave + "-l noAuthNoPriv"));
  }
}

// Nothing answers on the trap port: not the routing, and not the library,
// which would answer an engine ID probe or a failed request with a report.
TEST_F(TrapSafetyTest, RequestsAndInformsGetNoAnswerAndNoFrame) {
  auto client = Client();
  Subscribe(*client, "*");
  SubscribeUser(*client, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  const std::string keys = " -u alice -l authPriv -a SHA -A authpass1 -x AES -X privpass1";
  const struct {
    std::string Tool, Args, Line;
  } cases[] = {
      {"snmpget", "-v 1 -c public -- .1.3.6.1.2.1.1.1.0", "PDU type GET is not a trap"},
      {"snmpset", "-v 1 -c public -- .1.3.6.1.2.1.1.5.0 s name", "PDU type SET is not a trap"},
      // the library's engine ID probe first, as no engine ID is given
      {"snmpget", "-v 3" + keys + " -- .1.3.6.1.2.1.1.1.0", ""},
      {"snmpinform", "-v 3" + keys + kStarted, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tool + " " + c.Args);
    const std::string line = "WARNING: Ignore recieved SNMPv1 trap [-1010]: " + c.Line;
    const size_t before = CountLog(line);
    const size_t split = c.Args.find(" -- ");
    TToolRun run = SnmpTool(c.Tool, c.Args.substr(0, split) + " -r 0 -t 1" + c.Args.substr(split));
    EXPECT_NE(0, run.Code);
    EXPECT_NE(std::string::npos, run.Out.find("Timeout")) << run.Out;
    if (!c.Line.empty()) {
      EXPECT_EQ(before + 1, CountLog(line));
    }
  }
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
  // the receivers go on taking traps
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 3 0 ''");
  EXPECT_NE(std::string::npos, NextTrap(*client).find("\"name\": \"linkUp\""));
}

// 4000 NULL bindings cannot fit one frame even with every value cut: the
// datagram is dropped with the error line, and the next trap comes through.
TEST_F(TrapSafetyTest, ThousandsOfBindingsAreDroppedAndTheNextTrapDelivered) {
  auto client = Client();
  Subscribe(*client, "public");
  std::string bindings;
  for (int i = 0; i < 4000; ++i) bindings += ber::Binding(".1.3.6.1", ber::Tlv(0x05, ""));
  const std::string datagram = ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, bindings);
  ASSERT_GT(datagram.size(), 36000u);

  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(TrapPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(ssize_t(datagram.size()), sendto(s, datagram.data(), datagram.size(), 0,
                                             reinterpret_cast<sockaddr*>(&to), sizeof(to)));
  close(s);
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 3 0 ''");

  const std::string body = NextTrap(*client, 60000);
  EXPECT_NE(std::string::npos, body.find("\"name\": \"linkUp\"")) << body.substr(0, 200);
  EXPECT_EQ(1u, CountLogAround("ERROR: Decoded trap of ", " bytes does not fit one message"));
  EXPECT_EQ(0u, CountLog("WARNING: Trap values cut to fit one message of 65531 bytes"));
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
}

// A surrogate escape outside a high-low pair in the names of a virtual
// module and its trap becomes \ufffd; a pair stays. A value that the library
// prints as it is arrives as the agent sent it, its escape-like texts as text.
TEST_F(TrapSafetyTest, SurrogateEscapesReachTheClientAsStrictJson) {
  auto client = Client();
  Subscribe(*client, "public");
  Command(*client,
          "{\"cmd\": 12, \"vmodule\": [{\"oid\": \".1.3.6.1.4.1.40913.7\", \"name\": \"V\\ud800\", "
          "\"vtrap\": [{\"oid\": \".1.3.6.1.4.1.40913.7.1\", \"name\": \"t\\udc00x\"}]}]}",
          "MIB module 'V\\x5cud800-VMIB(.1.3.6.1.4.1.40913.7)' was loaded (1 traps) [VIRTUAL]");
  // a display hint prints the text as it is, here inside double quotes
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.7 192.0.2.7 6 1 '' "
           ".1.3.6.1.4.1.40913.1.1.2.0 s '\"\\ud800 \\udc00\\ud800 \\ud83d\\ude00\"'");
  const std::string body = NextTrap(*client);
  ASSERT_FALSE(body.empty());
  EXPECT_TRUE(strictjson::IsStrictJson(body)) << body;
  EXPECT_NE(std::string::npos, body.find("\"name\": \"t\\ufffdx\"")) << body;
  EXPECT_NE(std::string::npos, body.find("\"mib\": \"V\\ufffd-VMIB\"")) << body;
  EXPECT_NE(std::string::npos,
            body.find(R"("s": "\"\\ud800 \\udc00\\ud800 \\ud83d\\ude00\"")")) << body;
}

}  // namespace
}  // namespace orvtest
