// "Log lines and what to do" of README.md on the real gateway: the lines a
// trap that is not delivered gives (two, or none), informs and requests sent
// to the trap port, and the messages that log nothing at all. Every "nothing"
// is read up to a marker sent after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ReadmeFixture.h"
#include "SnmpAgent.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace e2e {
namespace {

// The row of README.md's table under AHeader whose first cell holds AKey.
std::vector<std::string> ReadmeRow(const std::string& AHeader, const std::string& AKey) {
  for (const auto& row : DocTable(Doc("README.md"), AHeader))
    if (!row.empty() && row[0].find(AKey) != std::string::npos) return row;
  ADD_FAILURE() << "no row " << AKey << " under " << AHeader;
  return {"", "", ""};
}

const char kMinus13Table[] = "| line | cause |";

class ReadmeLogLinesE2E : public TReadmeTest {
 protected:
  void SetUp() override {
    TReadmeTest::SetUp();
    if (HasFatalFailure()) return;
    SubscribeOpsUser();
    Subscribe(B, "marker");
  }

  void SetDebug(int AValue) {
    ASSERT_TRUE(B.Command(R"({"cmd": 9, "options": {"debug": )" + std::to_string(AValue) + "}}"));
    ASSERT_EQ(B.NextCommand(), R"({"cmd": 9, "options": {"debug": )" + std::to_string(AValue) + "}}");
  }

  // Runs an SNMP tool of the library (snmpinform, snmpget) as an agent.
  void Run(const std::string& ATool, const std::vector<std::string>& AArgs) {
    const orvtest::TSnmpAgent::TRun run = FAgent.Run(ATool, AArgs, 60000);
    ASSERT_NE(run.Code, -1) << run.Command << "\n" << run.Out;
  }

 private:
  orvtest::TSnmpAgent FAgent{G.Dir + "/requests"};
};

// A trap that is not delivered gives one line, but: an authentication pass
// phrase or protocol other than the user's gives two, the library's ERROR line (as the -13 table names
// it) and then its -13 line; a community longer than 256 bytes gives none,
// not even a debug dump.
TEST_F(ReadmeLogLinesE2E, UndeliveredTrapsGiveOneLineTwoOrNone) {
  const std::vector<std::string> row = ReadmeRow(kMinus13Table, "authentication failure");
  std::string library;
  for (const std::string& code : CodesOf(row[1]))
    if (code.rfind("ERROR: ", 0) == 0) library = code;
  const size_t at = library.find("<line>");
  ASSERT_NE(at, std::string::npos) << row[1];
  const std::string before = library.substr(0, at), after = library.substr(at + 6);

  for (const std::vector<std::string>& other : {std::vector<std::string>{"-A", "wrongpass123"},
                                                 std::vector<std::string>{"-a", "MD5"}}) {
    SCOPED_TRACE(other[0]);
    ASSERT_TRUE(G.SendTrap(V3Args(other)));
    const std::vector<std::string> lines = LinesUntilMarkerTrap(B);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].substr(0, before.size()), before);
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), after.size())), after);
    EXPECT_GT(lines[0].size(), before.size() + after.size());
    EXPECT_EQ(lines[1], SnmpV3Warning(CodeOf(row[0])));
  }

  // The library keeps 255 bytes of a community: the 256th reads as a NUL.
  const auto notRegistered = [](const std::string& ACommunity) {
    return "WARNING: Ignore recieved SNMPv1 trap [-1002]: Community '" + ACommunity + "' not registered";
  };
  const std::string longest(255, 'c');
  const struct {
    size_t length;
    int debug;
    std::vector<std::string> lines;
  } cases[] = {
      {255, 0, {notRegistered(longest)}},
      {256, 0, {notRegistered(longest + "\\x00")}},
      {257, 1, {}},
      {1000, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    SetDebug(c.debug);
    ColdStart(std::string(c.length, 'c'), {});
    EXPECT_EQ(LinesUntilMarkerTrap(B), c.lines);
  }
}

// Informs and requests to the trap port: an SNMPv3 inform or get gives the
// -13 table's engine ID line once for each datagram, the sender's retries
// included; an SNMPv1 GET gives the -1010 row's example. Nothing answers.
TEST_F(ReadmeLogLinesE2E, InformsAndRequestsToTheTrapPort) {
  const std::vector<std::string> engineRow = ReadmeRow(kMinus13Table, "USM unknown engineID");
  EXPECT_THAT(engineRow[1], HasSubstr("one line for each datagram, the sender's retries included"));
  const std::string engineLine = SnmpV3Warning(CodeOf(engineRow[0]));
  std::string v1Get;
  for (const std::string& code : CodesOf(ReadmeRow("| code |", "-1010")[2]))
    if (code.rfind("PDU type GET", 0) == 0) v1Get = "WARNING: Ignore recieved SNMPv1 trap [-1010]: " + code;
  ASSERT_FALSE(v1Get.empty());

  // snmpget's words: those of an SNMPv3 trap, up to the address, and an OID.
  std::vector<std::string> get = V3Args({"-t", "1", "-r", "0"});
  get.resize(get.size() - 5);
  get.push_back(".1.3.6.1.2.1.1.5.0");
  const struct {
    const char* tool;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {"snmpinform", V3Args({"-t", "1", "-r", "0"}), {engineLine}},
      {"snmpinform", V3Args({"-t", "1", "-r", "1"}), {engineLine, engineLine}},
      {"snmpget", get, {engineLine}},
      {"snmpget", {"-v", "1", "-c", "public", "-t", "1", "-r", "0", "127.0.0.1:162", ".1.3.6.1.2.1.1.5.0"}, {v1Get}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + ::testing::PrintToString(c.args));
    Run(c.tool, c.args);
    EXPECT_EQ(LinesUntilMarkerTrap(B), c.lines);
  }
}

// A message that the gateway cannot read as a command logs nothing at all:
// the command 8 after it is answered with no line before the answer.
TEST_F(ReadmeLogLinesE2E, MessagesThatAreNoCommandLogNothing) {
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"not JSON", R"({"cmd": 5, "user": [{"community": "public"})"},
      {"not JSON either", "subscribe public"},
      {"an unknown cmd code", R"({"cmd": 99, "user": [{"community": "public"}]})"},
      {"command 5 without its list", R"({"cmd": 5, "community": "public"})"},
      {"command 7 without its list", R"({"cmd": 7})"},
      {"command 10 without its list", R"({"cmd": 10, "path": "/etc/passwd"})"},
      {"command 12 without its list", R"({"cmd": 12})"},
  };
  LinesUntilAnswer(A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(A.Command(c.body));
    EXPECT_THAT(LinesUntilAnswer(A), IsEmpty());
  }
}

}  // namespace
}  // namespace e2e
