// Commands 5 and 7 on a real trap engine: how the "user" elements are read
// and handed to the subscription list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EngineFixture.h"
#include "share/Control/Commands.h"

using ::testing::ElementsAre;

namespace {

class SubsCommands : public TEngineFixture {
 protected:
  // Runs one command for the session-less caller; the log lines it wrote.
  std::vector<std::string> Run(const std::string& AJson) {
    orvsnmp::TCommand command;
    EXPECT_TRUE(command.ParseFromArray(AJson.data(), AJson.size())) << AJson;
    Engine->CommandProcess(nullptr, &command, nullptr);
    EXPECT_TRUE(Settle());
    return Log.Take();
  }
};

const char kMac[] = "00:11:22:33:44:55";

TEST_F(SubsCommands, CommunityAndUserInIndexOrder) {
  EXPECT_THAT(Run(std::string(R"({"cmd": 5, "user": [{"community": "public"}, {"name": "u1", )") +
                  R"("mac": ")" + kMac + R"(", "auth_type": "2abc", "auth_pass": "authpass1", )" +
                  R"("priv_type": " 1", "priv_pass": "privpass1"}]})"),
              ElementsAre("OrvCTRL session '' assigned to SNMP community 'public' [CREATE]",
                          std::string("OrvCTRL session '' assigned to SNMP user 'u1:") + kMac +
                              "' [CREATE]"));
  TSnmp::TUser* user = Engine->Users.GetUser("u1", kMac);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->AuthType, 2);  // a text of digits then letters: its digits
  EXPECT_EQ(user->PrivType, 1);  // leading white space allowed
  EXPECT_NE(Engine->Users.GetUser("public"), nullptr);

  EXPECT_THAT(Run(std::string(R"({"cmd": 7, "user": [{"name": "u1", "mac": ")") + kMac +
                  R"("}, {"community": "public", "name": "u1"}]})"),
              ElementsAre(std::string("OrvCTRL session '' removed from SNMP user 'u1@") + kMac + "'",
                          std::string("SNMP user 'u1@") + kMac + "' removed",
                          "OrvCTRL session '' removed from SNMP community 'public'",
                          "SNMP community 'public' removed"));
  EXPECT_TRUE(Engine->Users.empty());
}

TEST_F(SubsCommands, CodesWithoutLeadingDigitsCountAsZero) {
  // Without authentication and privacy no pass phrase is needed: creation
  // succeeds only when both codes read as 0.
  const char* const codes[] = {"true", R"("on")", R"("")", "null", R"("x2")", "99999999999"};
  for (const char* code : codes) {
    Run(std::string(R"({"cmd": 5, "user": [{"name": "n", "mac": ")") + kMac +
        R"(", "auth_type": )" + code + R"(, "priv_type": )" + code + "}]}");
    TSnmp::TUser* user = Engine->Users.GetUser("n", kMac);
    ASSERT_NE(user, nullptr) << code;
    EXPECT_EQ(user->AuthType, 0) << code;
    EXPECT_EQ(user->PrivType, 0) << code;
    Run(std::string(R"({"cmd": 7, "user": [{"name": "n", "mac": ")") + kMac + R"("}]})");
    EXPECT_TRUE(Engine->Users.empty()) << code;
  }
}

TEST_F(SubsCommands, ElementsThatAreNoObjectsOrMissing) {
  // A bare value is an SNMPv3 user without name and MAC; an index without an
  // element is passed over.
  EXPECT_THAT(Run(R"({"cmd": 5, "user": [5]})"),
              ElementsAre("ERROR: SNMP user ':' could not create"));
  EXPECT_THAT(Run(R"({"cmd": 7, "user": ["x"]})"),
              ElementsAre("WARNING: SNMP user ':' could not remove (Not found)"));
  EXPECT_THAT(Run(R"({"cmd": 5, "user": {"1": {"community": "c"}}})"), ElementsAre());
  EXPECT_THAT(Run(R"({"cmd": 5, "user": "public"})"), ElementsAre());
  EXPECT_THAT(Run(R"({"cmd": 7, "user": [{"community": "c"}]})"),
              ElementsAre("WARNING: SNMP community 'c' could not remove (Not found)"));
  EXPECT_TRUE(Engine->Users.empty());
}

}  // namespace
