// Texts arrive as they were sent: string values that merely hold a type mark,
// quotes, backslashes or escape-like texts, empty strings, and the JSON
// escapes of communities and pass phrases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"
#include "StrictJson.h"
#include "TrapJson.h"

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

// Every OCTET STRING arrives as the bytes the agent sent, over SNMPv1 and
// SNMPv3: quoted texts on a DisplayString object (which the library prints
// as they are, with no quotes of its own) and on an object of no MIB, with
// backslashes and \u-like texts inside; empty strings on both. An SNMPv1
// trap's snmpTrapOID.0 binding is a value like any other.
TEST_F(TextsE2E, OctetStringsArriveAsTheAgentSentThem) {
  Subscribe(R"({"community": "public"})", "community 'public'");
  Subscribe(R"({"name": "texts", "mac": "00:11:22:33:44:55", "auth_type": 2,)"
            R"( "auth_pass": "authpass123", "priv_type": 2, "priv_pass": "privpass123"})",
            "user 'texts:00:11:22:33:44:55'");
  const std::string location = ".1.3.6.1.2.1.1.6.0", plain = ".1.3.6.1.4.1.32473.9.1";
  const struct {
    std::string OID, Text;
  } cases[] = {
      {location, R"("abc")"},          {plain, R"("abc")"},
      {location, R"("")"},             {plain, R"("")"},
      {location, R"("a\"b")"},         {plain, R"("a\"b")"},
      {location, R"("C:\new\temp")"},  {plain, R"("C:\new\temp")"},
      {location, R"("\u0041 \u0000 \ud800 \/")"}, {plain, R"("\u0041 \u0000 \ud800 \/")"},
      {location, ""},                  {plain, ""},
      {location, R"(\)"},              {plain, R"(\")"},
      {location, "\"caf\xc3\xa9\" \xe2\x82\xac"},
  };
  std::vector<std::string> bindings;
  for (const auto& c : cases) bindings.insert(bindings.end(), {c.OID, "s", c.Text});
  const std::string trapOID = ".1.3.6.1.4.1.32473.7";

  std::vector<std::string> v1{"-v", "1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.32473",
                              "127.0.0.1", "0", "0", ""};
  v1.insert(v1.end(), bindings.begin(), bindings.end());
  v1.insert(v1.end(), {".1.3.6.1.6.3.1.1.4.1.0", "o", trapOID});
  std::vector<std::string> v3{"-v", "3", "-e", "0x80009FD105001122334455", "-u", "texts", "-l",
                              "authPriv", "-a", "SHA", "-A", "authpass123", "-x", "AES", "-X",
                              "privpass123", "127.0.0.1:162", "", ".1.3.6.1.6.3.1.1.5.1"};
  v3.insert(v3.end(), bindings.begin(), bindings.end());

  for (const auto* args : {&v1, &v3}) {
    const bool snmpV1 = args == &v1;
    SCOPED_TRACE(snmpV1 ? "SNMPv1" : "SNMPv3");
    ASSERT_TRUE(G.SendTrap(*args)) << e2e::ReadFile(G.Dir + "/snmptrap.out");
    const std::string trap = A.NextCommand();
    EXPECT_TRUE(strictjson::IsStrictJson(trap)) << trap;
    std::vector<orvtest::TTrapValue> values;
    ASSERT_TRUE(orvtest::TrapValues(trap, values)) << trap;
    // SNMPv3: sysUpTime.0 first; SNMPv1: the snmpTrapOID.0 binding last.
    const size_t first = snmpV1 ? 0 : 1;
    ASSERT_EQ(values.size(), first + std::size(cases) + (snmpV1 ? 1 : 0)) << trap;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const orvtest::TTrapValue& v = values[first + i];
      SCOPED_TRACE(cases[i].OID + " " + cases[i].Text);
      EXPECT_EQ(v.Oid, cases[i].OID);
      EXPECT_TRUE(v.HasS && !v.HasI && !v.HasO);
      EXPECT_EQ(v.S, cases[i].Text);
    }
    if (snmpV1) {
      EXPECT_EQ(values.back().Name, "snmpTrapOID.0");
      EXPECT_EQ(values.back().O, trapOID);
      EXPECT_EQ(values.back().S, "SNMPv2-SMI::enterprises.32473.7");
    }
  }
}

// Communities and pass phrases sent with JSON escapes are used as the texts
// they stand for: each subscriber gets its traps from snmptrap, an SNMPv3
// user's authPriv traps included. A text that does not decode refuses its
// entry with one line naming it as sent (a backslash logged as \x5c).
TEST_F(TextsE2E, EscapedCommunitiesAndPassPhrasesReceiveTheirTraps) {
  const std::vector<std::string> v1 = {"127.0.0.1:162", ".1.3.6.1.4.1.32473", "127.0.0.1",
                                       "0", "0", ""};
  const std::vector<std::string> v3 = {"127.0.0.1:162", "", ".1.3.6.1.6.3.1.1.5.1"};
  const struct {
    std::string Element, Created;
    std::vector<std::string> Sender;
  } cases[] = {
      {R"({"community": "q\"uote"})", "community 'q\"uote'", {"-v", "1", "-c", "q\"uote"}},
      {R"({"community": "b\\s"})", "community 'b\\x5cs'", {"-v", "1", "-c", "b\\s"}},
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
  EXPECT_TRUE(A.WaitLog(R"(ERROR: SNMP community 'lone\x5cud800' could not create (Invalid escape))"));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  EXPECT_THAT(G.Log(), Not(HasSubstr("pass")));
}

}  // namespace
