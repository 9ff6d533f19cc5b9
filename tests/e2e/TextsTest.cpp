// Texts arrive as they were sent: string values that merely hold a type mark
// or quotes, and the JSON escapes of communities and pass phrases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"

using e2e::TClient;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

class TextsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
    ASSERT_TRUE(A.Connect());
    ASSERT_EQ(A.Next().ID, 0);
    ASSERT_EQ(A.Next().ID, 4);
  }

  // Subscribes A with one "user" element and waits for its [CREATE] line.
  void Subscribe(const std::string& AElement, const std::string& ACreated) {
    ASSERT_TRUE(A.Command(R"({"cmd": 5, "user": [)" + AElement + "]}"));
    EXPECT_TRUE(A.WaitLog("assigned to SNMP " + ACreated + " [CREATE]")) << AElement;
  }

  e2e::TGateway G;
  TClient A;
};

// Each binding's value element in the decoded trap: strings that hold a
// mark's text, a display-hint string with quotes, and a real Timeticks and
// OID, which render as they always did.
TEST_F(TextsE2E, StringValuesKeepTheirText) {
  Subscribe(R"({"community": "public"})", "community 'public'");
  const struct {
    const char* OID;
    const char* Type;
    const char* Value;
    const char* Element;
  } cases[] = {
      {".1.3.6.1.4.1.32473.9.1", "s", "uptime Timeticks: (5) ok",
       R"({"name": "SNMPv2-SMI::enterprises.32473.9.1", "oid": ".1.3.6.1.4.1.32473.9.1", "s": "uptime Timeticks: (5) ok"})"},
      {".1.3.6.1.4.1.32473.9.2", "s", "see OID: 1.3.6",
       R"({"name": "SNMPv2-SMI::enterprises.32473.9.2", "oid": ".1.3.6.1.4.1.32473.9.2", "s": "see OID: 1.3.6"})"},
      {".1.3.6.1.2.1.1.6.0", "s", R"("Building 5" rack 3)",
       R"({"name": "sysLocation.0", "oid": ".1.3.6.1.2.1.1.6.0", "s": "\"Building 5\" rack 3"})"},
      {".1.3.6.1.2.1.1.6.0", "s", "INTEGER: 7 units",
       R"({"name": "sysLocation.0", "oid": ".1.3.6.1.2.1.1.6.0", "s": "INTEGER: 7 units"})"},
      {".1.3.6.1.2.1.1.3.0", "t", "5",
       R"({"i": 5, "name": "sysUpTime.0", "oid": ".1.3.6.1.2.1.1.3.0"})"},
      {".1.3.6.1.2.1.1.2.0", "o", ".1.3.6.1.4.1.32473.1",
       R"({"name": "sysObjectID.0", "o": ".1.3.6.1.4.1.32473.1", "oid": ".1.3.6.1.2.1.1.2.0", "s": "SNMPv2-SMI::enterprises.32473.1"})"},
  };
  std::vector<std::string> args{"-v", "1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.32473",
                                "127.0.0.1", "0", "0", ""};
  for (const auto& c : cases) args.insert(args.end(), {c.OID, c.Type, c.Value});
  ASSERT_TRUE(G.SendTrap(args)) << e2e::ReadFile(G.Dir + "/snmptrap.out");
  const std::string trap = A.NextCommand();
  ASSERT_THAT(trap, HasSubstr(R"("name": "coldStart")"));
  for (const auto& c : cases) EXPECT_THAT(trap, HasSubstr(c.Element)) << c.Value;
}

// Communities and pass phrases sent with JSON escapes are used as the texts
// they stand for: each subscriber gets its traps from snmptrap, an SNMPv3
// user's authPriv traps included. A text that does not decode refuses its
// entry with one line naming it as sent.
TEST_F(TextsE2E, EscapedCommunitiesAndPassPhrasesReceiveTheirTraps) {
  const std::vector<std::string> v1 = {"127.0.0.1:162", ".1.3.6.1.4.1.32473", "127.0.0.1",
                                       "0", "0", ""};
  const std::vector<std::string> v3 = {"127.0.0.1:162", "", ".1.3.6.1.6.3.1.1.5.1"};
  const struct {
    std::string Element, Created;
    std::vector<std::string> Sender;
  } cases[] = {
      {R"({"community": "q\"uote"})", "community 'q\"uote'", {"-v", "1", "-c", "q\"uote"}},
      {R"({"community": "b\\s"})", "community 'b\\s'", {"-v", "1", "-c", "b\\s"}},
      {R"({"name": "e2e\u00e4", "mac": "00:11:22:33:44:55", "auth_type": 2,)"
       R"( "auth_pass": "a\"u\\th\u00e4pass", "priv_type": 2, "priv_pass": "p\\r\"iv\u00e4pass"})",
       "user 'e2e\xc3\xa4:00:11:22:33:44:55'",
       {"-v", "3", "-e", "0x80009FD105001122334455", "-u", "e2e\xc3\xa4", "-l", "authPriv", "-a",
        "SHA", "-A", "a\"u\\th\xc3\xa4pass", "-x", "AES", "-X", "p\\r\"iv\xc3\xa4pass"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Element);
    Subscribe(c.Element, c.Created);
    std::vector<std::string> args = c.Sender;
    const auto& tail = c.Sender[1] == "3" ? v3 : v1;
    args.insert(args.end(), tail.begin(), tail.end());
    ASSERT_TRUE(G.SendTrap(args)) << e2e::ReadFile(G.Dir + "/snmptrap.out");
    EXPECT_THAT(A.NextCommand(), HasSubstr(R"("name": "coldStart")"));
  }

  ASSERT_TRUE(A.Command(R"({"cmd": 5, "user": [{"community": "lone\ud800"}]})"));
  EXPECT_TRUE(A.WaitLog(R"(ERROR: SNMP community 'lone\ud800' could not create (Invalid escape))"));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  EXPECT_THAT(G.Log(), Not(HasSubstr("pass")));
}

}  // namespace
