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

// Communities, user names, MAC texts and pass phrases mean what their JSON
// says: stored decoded, matched and unsubscribed by the same decoded text.
TEST_F(SubsCommands, TextsAreDecodedFromTheirJsonForm) {
  const struct {
    const char* Sent;
    std::string Text, Logged;
  } communities[] = {
      {R"(q\"uote)", "q\"uote", "q\"uote"},
      {R"(b\\s)", "b\\s", "b\\x5cs"},
      {R"(\u00e4\/\t)", "\xc3\xa4/\t", "\xc3\xa4/\\x09"},
      {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : communities) {
    SCOPED_TRACE(c.Sent);
    EXPECT_THAT(Run(std::string(R"({"cmd": 5, "user": [{"community": ")") + c.Sent + "\"}]}"),
                ElementsAre("OrvCTRL session '' assigned to SNMP community '" + c.Logged +
                            "' [CREATE]"));
    EXPECT_NE(Engine->Users.GetUser(c.Text), nullptr);
    EXPECT_THAT(Run(std::string(R"({"cmd": 7, "user": [{"community": ")") + c.Sent + "\"}]}"),
                ElementsAre("OrvCTRL session '' removed from SNMP community '" + c.Logged + "'",
                            "SNMP community '" + c.Logged + "' removed"));
    EXPECT_TRUE(Engine->Users.empty());
  }

  const std::string user = R"({"name": "u\"1", "mac": "00\u003a11:22:33:44:55")";
  Run(R"({"cmd": 5, "user": [)" + user +
      R"(, "auth_type": 2, "auth_pass": "pa\"ss\\w\u00f6rd", "priv_type": 2, "priv_pass": "\/priv\u00E4te\\"}]})");
  TSnmp::TUser* entry = Engine->Users.GetUser("u\"1", kMac);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->MAC, kMac);
  EXPECT_EQ(entry->AuthPass, "pa\"ss\\w\xc3\xb6rd");
  EXPECT_EQ(entry->PrivPass, "/priv\xc3\xa4te\\");
  EXPECT_THAT(Run(R"({"cmd": 7, "user": [)" + user + "}]}"),
              ElementsAre(std::string("OrvCTRL session '' removed from SNMP user 'u\"1@") + kMac + "'",
                          std::string("SNMP user 'u\"1@") + kMac + "' removed"));
  EXPECT_TRUE(Engine->Users.empty());
}

// A text that does not decode (a lone or reversed surrogate, or a NUL, which
// would cut the text as a C string) refuses its entry alone, with one line
// naming it as it was sent (each backslash logged as \x5c), never by its
// pass phrase.
TEST_F(SubsCommands, UndecodableTextsRefuseTheirEntry) {
  Run(R"({"cmd": 5, "user": [{"community": "kept"}]})");
  const std::string mac = std::string("\"mac\": \"") + kMac + "\"";
  const struct {
    std::string Command;
    std::vector<std::string> Lines;
  } cases[] = {
      {R"({"cmd": 5, "user": [{"community": "bad\ud800"}, {"community": "nul\u0000"}]})",
       {R"(ERROR: SNMP community 'bad\x5cud800' could not create (Invalid escape))",
        R"(ERROR: SNMP community 'nul\x5cu0000' could not create (Invalid escape))"}},
      {R"({"cmd": 5, "user": [{"name": "n", )" + mac +
           R"(, "auth_type": 2, "auth_pass": "secret\udc00\ud800", "priv_pass": "x"}]})",
       {std::string("ERROR: SNMP user 'n:") + kMac + "' could not create (Invalid escape)"}},
      {R"({"cmd": 5, "user": [{"name": "n", )" + mac +
           R"(, "auth_type": 2, "auth_pass": "authpass1", "priv_type": 2, "priv_pass": "s\u0000"}]})",
       {std::string("ERROR: SNMP user 'n:") + kMac + "' could not create (Invalid escape)"}},
      {R"({"cmd": 5, "user": [{"name": "n\udfff", )" + mac + "}]}",
       {std::string(R"(ERROR: SNMP user 'n\x5cudfff:)") + kMac + "' could not create (Invalid escape)"}},
      {R"({"cmd": 7, "user": [{"community": "kept\u0000"}, {"name": "n", "mac": "\ud800"}]})",
       {R"(ERROR: SNMP community 'kept\x5cu0000' could not remove (Invalid escape))",
        R"(ERROR: SNMP user 'n:\x5cud800' could not remove (Invalid escape))"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Command);
    EXPECT_EQ(Run(c.Command), c.Lines);
    ASSERT_EQ(Engine->Users.size(), 1u);
    EXPECT_NE(Engine->Users.GetUser("kept"), nullptr);
  }
}

}  // namespace
