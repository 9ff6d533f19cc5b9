// The README's examples of decoded traps, rendered by the real gateway: the
// examples are read from README.md itself, so the two cannot drift apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"

using e2e::TClient;
using ::testing::HasSubstr;

namespace {

std::string Readme() { return orvtest::ReadFile(ORV_SOURCE_DIR "/README.md"); }

// The text between the first pair of backticks of ACell, or ACell trimmed.
std::string CodeOf(const std::string& ACell) {
  const size_t open = ACell.find('`');
  const size_t close = open == std::string::npos ? open : ACell.find('`', open + 1);
  if (close != std::string::npos) return ACell.substr(open + 1, close - open - 1);
  const size_t first = ACell.find_first_not_of(' ');
  const size_t last = ACell.find_last_not_of(' ');
  return first == std::string::npos ? "" : ACell.substr(first, last - first + 1);
}

// The body rows of the README table whose header line begins with AHeader,
// each as the code (or text) of its cells.
std::vector<std::vector<std::string>> ReadmeTable(const std::string& AHeader) {
  std::istringstream in(Readme());
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (!inTable) {
      inTable = line.rfind(AHeader, 0) == 0;
      if (inTable) std::getline(in, line);  // the alignment row
      continue;
    }
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    // Cells are split at " | "; no cell of these tables holds one.
    const std::string inner = line.substr(1, line.rfind('|') - 1);
    size_t from = 0;
    for (size_t at; (at = inner.find(" | ", from)) != std::string::npos; from = at + 3)
      cells.push_back(CodeOf(inner.substr(from, at - from)));
    cells.push_back(CodeOf(inner.substr(from)));
    rows.push_back(cells);
  }
  return rows;
}

// The indented block that follows the first README line holding AMark.
std::string ReadmeBlockAfter(const std::string& AMark) {
  std::istringstream in(Readme());
  std::string line, block;
  bool found = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line.find(AMark) != std::string::npos;
      continue;
    }
    if (line.empty() && block.empty()) continue;
    if (line.rfind("    ", 0) != 0) break;
    block += line.substr(4);
  }
  return block;
}

// A printing as a log line shows it: a backslash as \x5c (the table's
// printings hold no other byte the log escapes).
std::string Logged(const std::string& APrinted) {
  std::string out;
  for (char c : APrinted) out += c == '\\' ? std::string("\\x5c") : std::string(1, c);
  return out;
}

// The first value element of a decoded trap's first element, as written.
std::string FirstValue(const std::string& ATrap) {
  const size_t at = ATrap.find(R"("value": [)");
  if (at == std::string::npos) return "";
  const size_t from = at + 10;
  const size_t end = ATrap.find("}", from);
  return end == std::string::npos ? "" : ATrap.substr(from, end - from + 1);
}

class ReadmeExamplesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
    for (TClient* c : {&A, &B}) {
      ASSERT_TRUE(c->Connect());
      ASSERT_EQ(c->Next().ID, 0);
      ASSERT_EQ(c->Next().ID, 4);
    }
    ASSERT_TRUE(A.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
    ASSERT_TRUE(A.WaitLog("assigned to SNMP community 'public'"));
  }

  // An SNMPv1 coldStart from the agent 192.0.2.99 with the given bindings
  // (snmptrap's words), from the fixed source port kPort.
  void V1Trap(const std::string& ACommunity, const std::vector<std::string>& ABindings) {
    std::vector<std::string> args{"--clientaddr=127.0.0.1:" + std::to_string(kPort),
                                  "--clientaddrUsesPort=yes", "-v", "1", "-c", ACommunity, "127.0.0.1:162",
                                  ".1.3.6.1.4.1.32473", "192.0.2.99", "0", "0", ""};
    args.insert(args.end(), ABindings.begin(), ABindings.end());
    ASSERT_TRUE(G.SendTrap(args)) << e2e::ReadFile(G.Dir + "/snmptrap.out");
  }

  static const int kPort = 50162;
  e2e::TGateway G;
  TClient A, B;
};

// The whole decoded trap of the README's example, byte for byte: the keys
// and their order, the source as the datagram's sender (not the agent
// address the SNMPv1 trap carries), the enterprise, one value element.
TEST_F(ReadmeExamplesE2E, WholeTrapExample) {
  const std::string expected = ReadmeBlockAfter("arrives at every client subscribed to");
  ASSERT_FALSE(expected.empty());
  V1Trap("public", {".1.3.6.1.2.1.1.5.0", "s", "gw-a"});
  EXPECT_EQ(A.NextCommand(), expected);
}

// Each row of the README's table of values: the trap that carries the row's
// binding arrives with exactly the row's value element, and the library
// prints the value as the row says (the debug dump of the same binding in a
// trap of a community nobody subscribed to shows the printing).
TEST_F(ReadmeExamplesE2E, EveryRowOfTheValueTable) {
  const auto rows = ReadmeTable("| SNMP type |");
  ASSERT_GE(rows.size(), 14u);
  ASSERT_TRUE(B.Command(R"({"cmd": 9, "options": {"debug": 1}})"));
  ASSERT_FALSE(B.NextCommand().empty());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string &type = row[0], &binding = row[1], &printed = row[2], &element = row[3];
    SCOPED_TRACE(type + ": " + binding);
    const std::vector<std::string> words = orvtest::ShellWords(binding);
    V1Trap("public", words);
    EXPECT_EQ(FirstValue(A.NextCommand()), element);
    V1Trap("nobody", words);
    EXPECT_TRUE(B.WaitLog(" == " + Logged(printed))) << "no dump line ending in " << printed;
  }
}

// No printing is cut: a long value arrives whole; only the debug dump cuts
// a printing to 99 characters.
TEST_F(ReadmeExamplesE2E, LongValuesArriveWholeTheDumpCutsThem) {
  const std::string text(150, 'x');
  V1Trap("public", {".1.3.6.1.2.1.1.6.0", "s", text});
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"("s": ")" + text + R"("})"));
  ASSERT_TRUE(B.Command(R"({"cmd": 9, "options": {"debug": 1}})"));
  ASSERT_FALSE(B.NextCommand().empty());
  V1Trap("nobody", {".1.3.6.1.2.1.1.6.0", "s", text});
  const std::string printed = "STRING: " + text;
  ASSERT_TRUE(B.WaitLog("DEBUG: SNMPv2-MIB::sysLocation.0 == "));
  EXPECT_EQ(B.Logs[B.Logs.size() - 1], "DEBUG: SNMPv2-MIB::sysLocation.0 == " + printed.substr(0, 99));
}

// Virtual modules: "-VMIB" after the name or the OID text, "-VTRAP" after a
// nameless trap's OID; a module below the generic traps adds an element of
// its own to every coldStart, so one client renames everyone's traps.
TEST_F(ReadmeExamplesE2E, VirtualModulesAddElementsToEveryonesTraps) {
  ASSERT_TRUE(B.Command(R"({"cmd": 12, "vmodule": [{"oid": ".1.3.6.1.6.3.1.1.5.1", "vtrap": [{"oid": ".1.3.6.1.6.3.1.1.5.1.1", "name": "renamed"}]}, {"oid": ".1.3.6.1.4.1.32473.98", "name": "MY", "vtrap": [{"oid": ".1.3.6.1.4.1.32473.98.4"}]}]})"));
  ASSERT_TRUE(A.WaitLog("MIB module 'MY-VMIB(.1.3.6.1.4.1.32473.98)' was loaded (1 traps) [VIRTUAL]"));
  V1Trap("public", {});
  const std::string trap = A.NextCommand();
  EXPECT_THAT(trap, HasSubstr(R"([{"name": "coldStart", "oid": ".1.3.6.1.6.3.1.1.5.1", "src": {"enterprise": ".1.3.6.1.4.1.32473", "ip": "127.0.0.1", "mib": "SNMPv2-MIB")"));
  EXPECT_THAT(trap, HasSubstr(R"(, {"name": "renamed", "oid": ".1.3.6.1.6.3.1.1.5.1.1", "src": {"enterprise": ".1.3.6.1.4.1.32473", "ip": "127.0.0.1", "mib": ".1.3.6.1.6.3.1.1.5.1-VMIB")"));
  ASSERT_TRUE(G.SendTrap({"-v", "1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.32473.98", "192.0.2.99", "6", "4", ""}));
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"({"name": ".1.3.6.1.4.1.32473.98.4-VTRAP", "oid": ".1.3.6.1.4.1.32473.98.4", "src": {"enterprise": ".1.3.6.1.4.1.32473.98", "ip": "127.0.0.1", "mib": "MY-VMIB")"));
}

// One frame per trap: long strings are cut to fit, and a trap whose value
// elements alone outgrow the frame (300 bindings named by 150-character
// OIDs) is not sent.
TEST_F(ReadmeExamplesE2E, TrapsBeyondOneFrameAreCutOrDropped) {
  const std::string hex(2 * 10000, 'A');  // 10000 bytes, printed as 30000 characters
  V1Trap("public", {".1.3.6.1.4.1.32473.1.1.0", "x", hex, ".1.3.6.1.4.1.32473.1.2.0", "x", hex,
                    ".1.3.6.1.4.1.32473.1.3.0", "x", hex});
  const std::string cut = A.NextCommand();
  EXPECT_TRUE(A.WaitLog("WARNING: Trap values cut to fit one message of 65531 bytes"));
  EXPECT_LE(cut.size(), 65531u);
  EXPECT_THAT(cut, HasSubstr(R"("oid": ".1.3.6.1.4.1.32473.1.3.0", "s": ")"));

  std::string longOID = ".1.3.6.1.4.1.32473";
  while (longOID.size() < 146) longOID += ".100";
  std::vector<std::string> bindings;
  for (int i = 0; i < 300; ++i) {
    bindings.insert(bindings.end(), {longOID + "." + std::to_string(i), "n", ""});
  }
  ASSERT_EQ(bindings[0].size(), 148u);
  V1Trap("public", bindings);
  EXPECT_TRUE(A.WaitLog("ERROR: Decoded trap of "));
  EXPECT_THAT(A.Logs[A.Logs.size() - 1], HasSubstr(" bytes does not fit one message"));
  // Nothing was sent for it: the next trap is the next command.
  V1Trap("public", {".1.3.6.1.2.1.1.5.0", "s", "after"});
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"("s": "after")"));
}

}  // namespace
