// Traps sent by snmptrap to the real receivers, decoded and routed to real
// control clients.
#include <gtest/gtest.h>

#include <algorithm>

#include "EngineHarness.h"
#include "StrictJson.h"

namespace orvtest {
namespace {

using RoutingTest = EngineTest;

// snmptrap options for an SNMPv1 linkDown: generic trap 2 under enterprise .1.3.6.1.4.1.32473, an
// empty uptime and three INTEGER bindings on interface 2. The generic number becomes the trap
// OID's last sub-identifier plus one: 2 + 1 gives .1.3.6.1.6.3.1.1.5.3.
const char kLinkDown[] =
    "-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 2 0 '' "
    ".1.3.6.1.2.1.2.2.1.1.2 i 2 .1.3.6.1.2.1.2.2.1.7.2 i 1 .1.3.6.1.2.1.2.2.1.8.2 i 2";

// The exact body expected for kLinkDown. APort is the sender's port, which snmptrap picks at
// random, so callers read it back from the body itself. In every object here the keys come in
// alphabetical order, and enumerated INTEGERs carry both the number and its label (1 as up, 2 as
// down).
std::string LinkDownBody(int APort) {
  return "{\"cmd\": 1, \"trap\": [{\"name\": \"linkDown\", \"oid\": \".1.3.6.1.6.3.1.1.5.3\", "
         "\"src\": {\"enterprise\": \".1.3.6.1.4.1.32473\", \"ip\": \"127.0.0.1\", "
         "\"mib\": \"SNMPv2-MIB\", \"oid\": \".1.3.6.1.6.3.1.1.5\", \"port\": " +
         std::to_string(APort) +
         "}, \"value\": ["
         "{\"i\": 2, \"name\": \"IF-MIB::ifIndex.2\", \"oid\": \".1.3.6.1.2.1.2.2.1.1.2\"}, "
         "{\"i\": 1, \"name\": \"IF-MIB::ifAdminStatus.2\", \"oid\": \".1.3.6.1.2.1.2.2.1.7.2\", "
         "\"s\": \"up\"}, "
         "{\"i\": 2, \"name\": \"IF-MIB::ifOperStatus.2\", \"oid\": \".1.3.6.1.2.1.2.2.1.8.2\", "
         "\"s\": \"down\"}], \"version\": 1}]}";
}

TEST_F(RoutingTest, LinkDownReachesTheSubscribedSessionAsExactJson) {
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap(kLinkDown);
  std::string body = NextTrap(*client);
  ASSERT_FALSE(body.empty());
  // Taking the port from the body makes this equality check everything but the port, which the
  // next line checks is set.
  EXPECT_EQ(LinkDownBody(SourcePort(body)), body);
  EXPECT_GT(SourcePort(body), 0);
  EXPECT_TRUE(strictjson::IsStrictJson(body));
  // Trap#N is the element's position in the message's trap array, and the name is version, module
  // and trap joined by dots.
  EXPECT_EQ(1u, CountLog("Trap#0 'v1.SNMPv2-MIB.linkDown' sent to 'raw://127.0.0.1:" +
                         std::to_string(client->LocalPort()) + "'"));
}

// One binding of each snmptrap type letter: i, s, x, o, c, a, t and n. Specific trap 1 under
// enterprise .1.3.6.1.4.1.40913.2 resolves to .1.3.6.1.4.1.40913.2.0.1.
TEST_F(RoutingTest, ValueRulesOnEveryKindOfBinding) {
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap(
      "-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 1 '' "
      ".1.3.6.1.4.1.40913.1.1.1.0 i 7 "
      ".1.3.6.1.4.1.40913.1.1.3.0 i 2 "
      ".1.3.6.1.4.1.40913.1.1.3.1 i 9 "
      ".1.3.6.1.4.1.40913.1.1.2.0 s hello "
      ".1.3.6.1.4.1.40913.1.1.7.0 s 'say \"hi\" \\ ok' "
      ".1.3.6.1.4.1.40913.1.1.7.1 x 001AFF "
      ".1.3.6.1.4.1.40913.1.1.6.0 o .1.3.6.1.2.1.2.2.1.1 "
      ".1.3.6.1.4.1.40913.1.1.5.0 c 42 "
      ".1.3.6.1.4.1.40913.1.1.4.0 a 10.1.2.3 "
      ".1.3.6.1.4.1.40913.9.1 t 123 "
      ".1.3.6.1.4.1.40913.9.2 t 3000000000 "
      ".1.3.6.1.4.1.40913.9.3 n x");
  std::string body = NextTrap(*client);
  ASSERT_FALSE(body.empty());
  EXPECT_TRUE(strictjson::IsStrictJson(body));
  const char* elements[] = {
      "\"name\": \"orvTestV1Alarm\", \"oid\": \".1.3.6.1.4.1.40913.2.0.1\", \"src\": "
      "{\"enterprise\": \".1.3.6.1.4.1.40913.2\", \"ip\": \"127.0.0.1\", "
      "\"mib\": \"ORVANE-TEST-MIB\", \"oid\": \".1.3.6.1.4.1.40913.2.0\", \"port\": ",
      // INTEGER without and with an enumeration, and a number outside it
      "{\"i\": 7, \"name\": \"orvTestIndex.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.1.0\"}",
      "{\"i\": 2, \"name\": \"orvTestState.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.3.0\", "
      "\"s\": \"down\"}",
      "{\"i\": 9, \"name\": \"orvTestState.1\", \"oid\": \".1.3.6.1.4.1.40913.1.1.3.1\"}",
      // a display hint prints no quotes; a plain string keeps the library's escapes
      "{\"name\": \"orvTestText.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.2.0\", "
      "\"s\": \"hello\"}",
      "{\"name\": \"orvTestOctets.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.7.0\", "
      "\"s\": \"say \\\"hi\\\" \\\\ ok\"}",
      "{\"name\": \"orvTestOctets.1\", \"oid\": \".1.3.6.1.4.1.40913.1.1.7.1\", "
      "\"s\": \"00 1A FF \"}",
      "{\"name\": \"orvTestObject.0\", \"o\": \".1.3.6.1.2.1.2.2.1.1\", "
      "\"oid\": \".1.3.6.1.4.1.40913.1.1.6.0\", \"s\": \"IF-MIB::ifIndex\"}",
      // no mark: the tag stays
      "{\"name\": \"orvTestCounter.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.5.0\", "
      "\"s\": \"Counter32: 42\"}",
      "{\"name\": \"orvTestAddress.0\", \"oid\": \".1.3.6.1.4.1.40913.1.1.4.0\", "
      "\"s\": \"IpAddress: 10.1.2.3\"}",
      "{\"name\": \"orvane.9.3\", \"oid\": \".1.3.6.1.4.1.40913.9.3\", \"s\": \"NULL\"}",
      // Timeticks, and one beyond the signed 32-bit range
      "{\"i\": 123, \"name\": \"orvane.9.1\", \"oid\": \".1.3.6.1.4.1.40913.9.1\"}",
      "{\"name\": \"orvane.9.2\", \"oid\": \".1.3.6.1.4.1.40913.9.2\", "
      "\"s\": \"Timeticks: (3000000000) 347 days, 5:20:00.00\"}",
  };
  // Each element is searched on its own, so only its text is checked, not its order in the body.
  for (const char* e : elements) EXPECT_NE(std::string::npos, body.find(e)) << e << "\n" << body;
}

std::string Warning(int ACode, const std::string& AText) {
  return "WARNING: Ignore recieved SNMPv1 trap [" + std::to_string(ACode) + "]: " + AText;
}

// Generic -1 still yields an OID, -1 + 1 = 0 giving .1.3.6.1.6.3.1.1.5.0, which no module knows
// (-1008). Generic 7 fails with its own code, -1006, naming the type rather than an OID.
TEST_F(RoutingTest, GenericTrapsMinusOneAndSevenAreDropped) {
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 -1 0 ''");
  EXPECT_TRUE(WaitLog(Warning(-1008, "Trap OID '.1.3.6.1.6.3.1.1.5.0' not supported")));
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 7 0 ''");
  EXPECT_TRUE(WaitLog(Warning(-1006, "Trap type 7 is invalid value")));
  // The marker trap with these options must be the client's next trap, so neither dropped trap
  // reached it.
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
}

// Generic 6 asks for an enterprise-specific trap, and no module covers .1.3.6.1.4.1.32473,
// although generic 2 under the same enterprise resolves through SNMPv2-MIB in kLinkDown.
TEST_F(RoutingTest, EnterpriseWithoutModuleIsDropped) {
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 6 1 ''");
  EXPECT_TRUE(WaitLog(Warning(-1004, "Enterprise '.1.3.6.1.4.1.32473' not supported")));
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
}

// One v2c trap gives two warnings of the same text, -1001 and then -1003. If the -1001 line is
// missing, first is log.end(), which is not before second, so the order check also fails.
TEST_F(RoutingTest, V2cTrapIsWarnedTwiceAndDropped) {
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap("-v 2c -c public -- '' .1.3.6.1.6.3.1.1.5.3");
  ASSERT_TRUE(WaitLog(Warning(-1003, "Unsupported SNMP version")));
  std::vector<std::string> log = Log();
  auto first = std::find(log.begin(), log.end(), Warning(-1001, "Unsupported SNMP version"));
  auto second = std::find(log.begin(), log.end(), Warning(-1003, "Unsupported SNMP version"));
  EXPECT_TRUE(first < second);
  // The marker is an SNMPv1 trap, because a v2c one would be dropped too.
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
}

// Communities match case by case: 'Public' is not the subscribed 'public'.
TEST_F(RoutingTest, UnregisteredCommunityIsDropped) {
  auto client = Client();
  Subscribe(*client, "public");
  SnmpTrap(std::string("-v 1 -c Public -- ") + ".1.3.6.1.4.1.32473 192.0.2.7 2 0 ''");
  EXPECT_TRUE(WaitLog(Warning(-1002, "Community 'Public' not registered")));
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
}

// The star client gets a trap from a community nobody named. The test also expects the client
// subscribed to 'public' to receive none of these traps, not even kLinkDown or the public marker.
TEST_F(RoutingTest, StarTakesEverySnmpV1Trap) {
  auto star = Client();
  auto named = Client();
  Subscribe(*named, "public");
  Subscribe(*star, "*");
  SnmpTrap("-v 1 -c other -- .1.3.6.1.4.1.32473 192.0.2.7 2 0 ''");
  EXPECT_NE(std::string::npos, NextTrap(*star).find("\"linkDown\""));
  SnmpTrap(kLinkDown);
  EXPECT_NE(std::string::npos, NextTrap(*star).find("\"linkDown\""));
  // Nothing reaches star after its traps: its marker trap shows the receiver
  // has read and routed every trap before it; then a log line comes after
  // anything those traps could have sent named.
  EXPECT_TRUE(NoTrapBeforeTrap(*star, "-v 1 -c public"));
  EXPECT_TRUE(NoTrapBeforeLine(*named));
}

// Three sessions on one community. The third closes before the trap is sent, and its removal line
// is awaited first so that the trap cannot arrive before the removal.
TEST_F(RoutingTest, EverySubscribedSessionGetsTheSameBytesAndAnEndedOneNothing) {
  auto a = Client();
  auto b = Client();
  auto gone = Client();
  Subscribe(*a, "public");
  Subscribe(*b, "public");
  Subscribe(*gone, "public");
  const std::string goneUrl = "raw://127.0.0.1:" + std::to_string(gone->LocalPort());
  gone->Close();
  ASSERT_TRUE(WaitLog("OrvCTRL session '" + goneUrl + "' removed from SNMP community 'public'"));

  SnmpTrap(kLinkDown);
  std::string bodyA = NextTrap(*a);
  ASSERT_FALSE(bodyA.empty());
  EXPECT_EQ(bodyA, NextTrap(*b));
  // Each live session logs its own send once; the ended session's URL must have no send line at
  // all.
  for (auto* c : {a.get(), b.get()})
    EXPECT_EQ(1u, CountLog("Trap#0 'v1.SNMPv2-MIB.linkDown' sent to 'raw://127.0.0.1:" +
                           std::to_string(c->LocalPort()) + "'"));
  EXPECT_EQ(0u, CountLog("Trap#0 'v1.SNMPv2-MIB.linkDown' sent to '" + goneUrl + "'"));
}

// A virtual module below the fixture's SMIv1 module: specific trap 1 is
// known to both, 9 only to the virtual one, 3 to neither.
TEST_F(RoutingTest, SeveralModulesWarnAndKeepOnlyTheElementsThatKnowTheTrap) {
  // Command 12 loads a virtual module EXTRA under .1.3.6.1.4.1.40913.2.0.5 with traps 1 and 9, and
  // expects its load line as the reply. Both it and the fixture's module then match the enterprise
  // .1.3.6.1.4.1.40913.2.
  auto client = Client();
  Subscribe(*client, "public");
  Command(*client,
          "{\"cmd\": 12, \"vmodule\": [{\"oid\": \".1.3.6.1.4.1.40913.2.0.5\", \"name\": \"EXTRA\", "
          "\"vtrap\": [{\"oid\": \".1.3.6.1.4.1.40913.2.0.5.1\", \"name\": \"extraOne\"}, "
          "{\"oid\": \".1.3.6.1.4.1.40913.2.0.5.9\", \"name\": \"extraNine\"}]}]}",
          "MIB module 'EXTRA-VMIB(.1.3.6.1.4.1.40913.2.0.5)' was loaded (2 traps) [VIRTUAL]");
  const std::string several[] = {
      "WARNING: 2 modules match the trap, some OID probably mishmashed",
      "WARNING:   Enterprise : .1.3.6.1.4.1.40913.2",
  };

  // Specific 1 is known to both modules: one message carries both elements, the fixture's first,
  // so extraOne is logged as Trap#1.
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 1 ''");
  std::string both = NextTrap(*client);
  EXPECT_NE(std::string::npos, both.find("\"name\": \"orvTestV1Alarm\""));
  EXPECT_NE(std::string::npos, both.find("\"name\": \"extraOne\""));
  EXPECT_LT(both.find("orvTestV1Alarm"), both.find("extraOne"));
  EXPECT_EQ(1u, CountLog("WARNING:   Module/Trap: .1.3.6.1.4.1.40913.2.0/.1.3.6.1.4.1.40913.2.0.1"));
  EXPECT_EQ(1u, CountLog("WARNING:   Module/Trap: .1.3.6.1.4.1.40913.2.0.5/.1.3.6.1.4.1.40913.2.0.5.1"));
  EXPECT_EQ(1u, CountLog("Trap#1 'v1.EXTRA-VMIB.extraOne' sent to 'raw://127.0.0.1:" +
                         std::to_string(client->LocalPort()) + "'"));

  // Specific 9 resolves only in EXTRA. The fixture module's candidate .1.3.6.1.4.1.40913.2.0.9 is
  // warned about and removed before the send, leaving extraNine alone as Trap#0.
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 9 ''");
  std::string second = NextTrap(*client);
  EXPECT_NE(std::string::npos, second.find("{\"cmd\": 1, \"trap\": [{\"name\": \"extraNine\""));
  EXPECT_EQ(std::string::npos, second.find("orvTestV1Alarm"));
  EXPECT_EQ(1u, CountLog(Warning(-1008, "Trap OID '.1.3.6.1.4.1.40913.2.0.9' not supported")));
  std::vector<std::string> log = Log();
  auto removed = std::find(log.begin(), log.end(),
                           Warning(-1008, "Trap OID '.1.3.6.1.4.1.40913.2.0.9' not supported"));
  auto sent = std::find(log.begin(), log.end(),
                        "Trap#0 'v1.EXTRA-VMIB.extraNine' sent to 'raw://127.0.0.1:" +
                            std::to_string(client->LocalPort()) + "'");
  EXPECT_TRUE(removed < sent);

  // Neither module knows specific 3, and the warning names EXTRA's candidate
  // .1.3.6.1.4.1.40913.2.0.5.3.
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 3 ''");
  EXPECT_TRUE(WaitLog(Warning(-1008, "Trap OID '.1.3.6.1.4.1.40913.2.0.5.3' not supported")));
  EXPECT_TRUE(NoTrapBeforeTrap(*client, "-v 1 -c public"));
  // Each of the three sends matched both modules, so each warning line appears three times.
  for (const std::string& w : several) EXPECT_EQ(3u, CountLog(w)) << w;
}

// Strings longer than any fixed buffer arrive whole, and texts with quotes and
// backslashes in every printing give strict JSON.
TEST_F(RoutingTest, LongAndQuotedValuesArriveWholeAsStrictJson) {
  auto client = Client();
  Subscribe(*client, "public");
  std::string longText;
  // 300 characters cycling a to z, long enough to overflow any fixed buffer in the printing.
  for (int i = 0; longText.size() < 300; ++i) longText += static_cast<char>('a' + i % 26);
  // Quotes and backslashes go through a plain string (7.1), a string with a display hint (2.0), a
  // text beginning like a type tag (7.2) and a raw tab (7.3).
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 1 '' "
           ".1.3.6.1.4.1.40913.1.1.7.0 s " + longText +
           " .1.3.6.1.4.1.40913.1.1.7.1 s 'q\"b\\e' "
           ".1.3.6.1.4.1.40913.1.1.2.0 s 'hint \"x\" \\ y' "
           ".1.3.6.1.4.1.40913.1.1.7.2 s 'OID: \"z\"' "
           ".1.3.6.1.4.1.40913.1.1.7.3 s 'tab\there'");
  std::string body = NextTrap(*client);
  ASSERT_FALSE(body.empty());
  EXPECT_TRUE(strictjson::IsStrictJson(body)) << body;
  EXPECT_NE(std::string::npos, body.find("\"s\": \"" + longText + "\""));
  EXPECT_NE(std::string::npos, body.find("\"s\": \"q\\\"b\\\\e\""));
  EXPECT_NE(std::string::npos, body.find("\"s\": \"hint \\\"x\\\" \\\\ y\""));
  // a mark inside a string's text is text
  EXPECT_NE(std::string::npos, body.find("\"s\": \"OID: \\\"z\\\"\"")) << body;
  // a raw tab inside a quoted string
  EXPECT_NE(std::string::npos, body.find("\"s\": \"tab\\there\"")) << body;
}

// Two hex strings of 15000 bytes print as 90000 characters: the longest
// values are cut so that the trap still fits one control frame.
TEST_F(RoutingTest, OversizedTrapIsCutToOneFrame) {
  auto client = Client();
  Subscribe(*client, "public");
  std::string hex;
  // 15000 bytes as 30000 hex digits. The library prints each byte as two digits and a space, 45000
  // characters a value and 90000 for both, well past one frame.
  for (int i = 0; i < 15000; ++i) hex += "A5";
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.40913.2 192.0.2.7 6 1 '' "
           ".1.3.6.1.4.1.40913.1.1.7.0 x " + hex + " .1.3.6.1.4.1.40913.1.1.7.1 x " + hex +
           " .1.3.6.1.4.1.40913.1.1.1.0 i 4");
  std::string body = NextTrap(*client);
  ASSERT_FALSE(body.empty());
  // The body must fit 65531 bytes but stay above 65000, so the values are shortened, not dropped.
  EXPECT_LE(body.size(), 65531u);
  EXPECT_GT(body.size(), 65000u);
  EXPECT_TRUE(strictjson::IsStrictJson(body));
  // The short INTEGER binding after the two long ones must still be present after the cut.
  EXPECT_NE(std::string::npos, body.find("{\"i\": 4, \"name\": \"orvTestIndex.0\""));
  EXPECT_EQ(1u, CountLog("WARNING: Trap values cut to fit one message of 65531 bytes"));
}

}  // namespace
}  // namespace orvtest
