// Subscription changes whose SNMPv3 keys are derived off the event thread:
// the log lines and outcomes of commands 5 and 7 and of a session's end come
// in arrival order, users sharing pass phrases share their derivation, and
// the keys decode real traps sent by snmptrap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "SnmpUserQueue.h"
#include "SnmpUsm.h"
#include "orvctrl/Control/Custom.h"

using ::testing::ElementsAreArray;

namespace orvtest {
namespace {

const char kMac[] = "00:11:22:33:44:55";

// {"name": ..., "mac": ..., codes and pass phrases}, one element of "user".
std::string UserElement(const std::string& AName, const std::string& AMAC, int AAuth,
                        const std::string& AAuthPass, int APriv, const std::string& APrivPass) {
  return "{\"name\": \"" + AName + "\", \"mac\": \"" + AMAC + "\", \"auth_type\": " +
         std::to_string(AAuth) + ", \"auth_pass\": \"" + AAuthPass + "\", \"priv_type\": " +
         std::to_string(APriv) + ", \"priv_pass\": \"" + APrivPass + "\"}";
}

std::string Mac(int AIndex) {
  char mac[32];
  snprintf(mac, sizeof mac, "00:11:22:33:%02x:%02x", AIndex / 256, AIndex % 256);
  return mac;
}

class UserQueue : public EngineTest {
 protected:
  std::string Url(FrameClient& AClient) {
    return "raw://127.0.0.1:" + std::to_string(AClient.LocalPort());
  }
  // The log lines from the first that begins with AFrom on, once ALast is there.
  std::vector<std::string> LinesFrom(const std::string& AFrom, const std::string& ALast) {
    EXPECT_TRUE(WaitLog(ALast, 1, 60000)) << ALast;
    std::vector<std::string> lines;
    for (const std::string& l : Log())
      if (!lines.empty() || l.rfind(AFrom, 0) == 0) lines.push_back(l);
    return lines;
  }
};

// One command with every outcome of command 5, and a command 7 right
// behind it that finds what the first made: the lines are those of the
// changes run one by one, in order.
TEST_F(UserQueue, LinesAndOutcomesInArrivalOrder) {
  auto client = Client();
  const std::string url = Url(*client);
  const std::string u1 = UserElement("u1", kMac, 2, "authpass1", 2, "privpass1");
  ASSERT_TRUE(client->SendMessage(
      orvctrl::MSG_COMMAND,
      "{\"cmd\": 5, \"user\": [" + u1 + ", {\"community\": \"bad\\ud800\"}, {\"community\": \"c\"}, " +
          UserElement("u2", kMac, 2, "authpass1", 2, "privpass1") + ", " +
          UserElement("short", kMac, 2, "1234567", 0, "") + ", " +
          UserElement("u1", kMac, 2, "authpass1", 2, "otherpass") + ", " +
          UserElement("nohash", kMac, 0, "", 1, "privpass1") + ", " + u1 + "]}"));
  ASSERT_TRUE(client->SendMessage(
      orvctrl::MSG_COMMAND, std::string("{\"cmd\": 7, \"user\": [{\"name\": \"u2\", \"mac\": \"") +
                                kMac + "\"}, {\"community\": \"c\"}]}"));
  // AText, then the user's name and MAC as the lines write them.
  auto named = [&](const char* AName, const std::string& AText) {
    return AText + AName + ":" + kMac + "'";
  };
  const std::string assigned = "OrvCTRL session '" + url + "' assigned to SNMP user '";
  EXPECT_THAT(
      LinesFrom("OrvCTRL session '" + url + "' assigned to SNMP user 'u1",
                "SNMP community 'c' removed"),
      ElementsAreArray(std::vector<std::string>{
          named("u1", assigned) +
              " [CREATE]",
          R"(ERROR: SNMP community 'bad\x5cud800' could not create (Invalid escape))",
          "OrvCTRL session '" + url + "' assigned to SNMP community 'c' [CREATE]",
          named("u2", assigned) +
              " [CREATE]",
          named("short", "ERROR: SNMP user '") + " could not create",
          named("u1", "WARNING: SNMP user '") +
              " could not create (Already exists with different privacy or authorization)",
          named("nohash", "ERROR: SNMP user '") + " could not create",
          named("u1", assigned),
          "OrvCTRL session '" + url + "' removed from SNMP user 'u2@" + kMac + "'",
          std::string("SNMP user 'u2@") + kMac + "' removed",
          "OrvCTRL session '" + url + "' removed from SNMP community 'c'",
          "SNMP community 'c' removed"}));
  EXPECT_EQ(Engine->UserQueue().Waiting(), 0u);
}

// Users sharing their pass phrases cost one derivation of each, and the
// keys made from it decode a trap of every one of them.
TEST_F(UserQueue, SharedPassPhrasesAreDerivedOnceAndDecodeTraps) {
  auto client = Client();
  const long before = Engine->UserQueue().Keys().Derived();
  std::string users;
  const int kUsers = 20;
  for (int i = 0; i < kUsers; ++i)
    users += (i ? ", " : "") + UserElement("fleet", Mac(i), 2, "fleetauth", 2, "fleetpriv");
  Command(*client, "{\"cmd\": 5, \"user\": [" + users + "]}",
          "OrvCTRL session '" + Url(*client) + "' assigned to SNMP user 'fleet:" +
              Mac(kUsers - 1) + "' [CREATE]");
  EXPECT_EQ(Engine->UserQueue().Keys().Derived() - before, 2);
  EXPECT_EQ(Engine->Users.size(), size_t(kUsers));

  for (int i : {0, kUsers - 1}) {
    char engine[32];
    snprintf(engine, sizeof engine, "0x80009FD1050011223300%02x", i);
    SnmpTrap(std::string("-v 3 -e ") + engine +
             " -u fleet -l authPriv -a SHA -A fleetauth -x AES -X fleetpriv -- 7 "
             ".1.3.6.1.4.1.40913.1.2.1");
    EXPECT_NE(NextTrap(*client).find("\"name\": \"orvTestStarted\""), std::string::npos) << i;
  }
}

// A client that leaves while its users' keys are derived: its changes run
// in order under its URL, then its end, and nothing of it stays.
TEST_F(UserQueue, SessionEndingWhileKeysAreDerived) {
  auto stays = Client();
  Subscribe(*stays, "public");
  auto leaves = Client();
  const std::string url = Url(*leaves);
  Subscribe(*leaves, "public");
  const int kUsers = 12;
  std::string users;
  for (int i = 0; i < kUsers; ++i)
    users += (i ? ", " : "") + UserElement("gone", Mac(i), 1, "authpass" + std::to_string(i), 1,
                                           "privpass" + std::to_string(i));
  ASSERT_TRUE(leaves->SendMessage(orvctrl::MSG_COMMAND, "{\"cmd\": 5, \"user\": [" + users + "]}"));
  ASSERT_TRUE(WaitLog("OrvCTRL session '" + url + "' assigned to SNMP user 'gone:" + Mac(0) +
                      "' [CREATE]"));
  leaves.reset();

  std::vector<std::string> want;
  for (int i = 0; i < kUsers; ++i)
    want.push_back("OrvCTRL session '" + url + "' assigned to SNMP user 'gone:" + Mac(i) +
                   "' [CREATE]");
  want.push_back("* DONE: " + url);  // its reason cut off below
  want.push_back("OrvCTRL session '" + url + "' removed from SNMP community 'public'");
  for (int i = 0; i < kUsers; ++i)
    want.push_back("OrvCTRL session '" + url + "' removed from SNMP user 'gone@" + Mac(i) + "'");
  for (int i = 0; i < kUsers; ++i) want.push_back("SNMP user 'gone@" + Mac(i) + "' removed");
  std::vector<std::string> got = LinesFrom(want.front(), want.back());
  for (std::string& l : got)
    if (l.rfind("* DONE: " + url + " => ", 0) == 0) l = "* DONE: " + url;
  EXPECT_THAT(got, ElementsAreArray(want));

  ASSERT_EQ(Engine->Users.size(), 1u);
  EXPECT_EQ(Engine->Users.front()->Sessions.size(), 1u);
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(ovsnmp_find_user("gone", Mac(i).c_str()), nullptr);
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 127.0.0.1 0 0 0");
  EXPECT_FALSE(NextTrap(*stays).empty());
}

// A client flooding command 5 fills no memory: beyond the bound the oldest
// changes run at once, still in order.
TEST_F(UserQueue, FloodBeyondTheBoundRunsTheOldestAtOnce) {
  Engine->UserQueue().SetMaxWaiting(3);
  auto client = Client();
  const std::string url = Url(*client);
  const int kUsers = 10;
  std::string users;
  std::vector<std::string> want;
  for (int i = 0; i < kUsers; ++i) {
    users += (i ? ", " : "") + UserElement("flood", Mac(i), 1, "authpass" + std::to_string(i), 0, "");
    want.push_back("OrvCTRL session '" + url + "' assigned to SNMP user 'flood:" + Mac(i) +
                   "' [CREATE]");
  }
  ASSERT_TRUE(client->SendMessage(orvctrl::MSG_COMMAND, "{\"cmd\": 5, \"user\": [" + users + "]}"));
  ASSERT_TRUE(WaitLog(want.front()));
  EXPECT_LE(Engine->UserQueue().Waiting(), 3u);
  EXPECT_THAT(LinesFrom(want.front(), want.back()), ElementsAreArray(want));
}

// A stop while keys are still derived drops what waits (the sanitizers
// watch the tear-down).
TEST_F(UserQueue, StopWhileKeysAreDerived) {
  auto client = Client();
  std::string users;
  for (int i = 0; i < 30; ++i)
    users += (i ? ", " : "") + UserElement("late", Mac(i), 2, "authpass" + std::to_string(i), 0, "");
  ASSERT_TRUE(client->SendMessage(orvctrl::MSG_COMMAND, "{\"cmd\": 5, \"user\": [" + users + "]}"));
  ASSERT_TRUE(WaitLog("OrvCTRL session 'raw://127.0.0.1:" + std::to_string(client->LocalPort()) +
                      "' assigned to SNMP user 'late:" + Mac(0) + "' [CREATE]"));
}

}  // namespace
}  // namespace orvtest
