// Traps sent by snmptrap to the real receivers, decoded and routed to real
// control clients.
#include <gtest/gtest.h>

#include "EngineHarness.h"
#include "StrictJson.h"

namespace orvtest {
namespace {

using RoutingTest = EngineTest;

const char kLinkDown[] =
    "-v 1 -c public -- .1.3.6.1.4.1.32473 192.0.2.7 2 0 '' "
    ".1.3.6.1.2.1.2.2.1.1.2 i 2 .1.3.6.1.2.1.2.2.1.7.2 i 1 .1.3.6.1.2.1.2.2.1.8.2 i 2";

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
  EXPECT_EQ(LinkDownBody(SourcePort(body)), body);
  EXPECT_GT(SourcePort(body), 0);
  EXPECT_TRUE(strictjson::IsStrictJson(body));
  EXPECT_EQ(1u, CountLog("Trap#0 'v1.SNMPv2-MIB.linkDown' sent to 'raw://127.0.0.1:" +
                         std::to_string(client->LocalPort()) + "'"));
}

}  // namespace
}  // namespace orvtest
