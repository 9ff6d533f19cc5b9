// The client developer's examples of docs/PROTOCOL.md (and the SNMPv1
// example of README.md), rendered by the real gateway: the examples are read
// from the documents themselves, so the two cannot drift apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Ber.h"
#include "ReadmeFixture.h"

using ::testing::HasSubstr;

namespace e2e {
namespace {

namespace ber = orvtest::ber;

std::string Protocol() { return Doc("docs/PROTOCOL.md"); }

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

// The words of a document's snmptrap line after the program's name.
std::vector<std::string> SnmptrapWords(const std::vector<std::string>& ABlock) {
  EXPECT_EQ(ABlock.size(), 1u);
  std::vector<std::string> words = orvtest::ShellWords(ABlock.empty() ? "" : ABlock[0]);
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words.empty() ? "" : words[0], "snmptrap");
  if (!words.empty()) words.erase(words.begin());
  return words;
}

class ReadmeExamplesE2E : public TReadmeTest {
 protected:
  void SetUp() override {
    TReadmeTest::SetUp();
    if (HasFatalFailure()) return;
    Subscribe(A, "public");
  }

  // What becomes of an SNMPv1 datagram to "public": "whole", "cut" or
  // "dropped", read up to a small trap sent after it; Body the trap as A
  // received it.
  std::string Outcome(const std::string& ADatagram) {
    const std::string marker = ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0,
                                           ber::Binding(".1.3.6.1.2.1.1.5.0", ber::Tlv(0x04, "marker")));
    const size_t from = A.Logs.size();
    EXPECT_TRUE(TGateway::SendDatagram(ADatagram));
    EXPECT_TRUE(TGateway::SendDatagram(marker));
    Body = A.NextCommand();
    const bool dropped = Body.find(R"("s": "marker")") != std::string::npos;
    if (!dropped) {
      EXPECT_THAT(A.NextCommand(), HasSubstr(R"("s": "marker")"));
    }
    bool cut = false, tooLarge = false;
    for (size_t i = from; i < A.Logs.size(); ++i) {
      cut |= A.Logs[i] == "WARNING: Trap values cut to fit one message of 65531 bytes";
      tooLarge |= A.Logs[i].rfind("ERROR: Decoded trap of ", 0) == 0 &&
                  A.Logs[i].find(" bytes does not fit one message") != std::string::npos;
    }
    EXPECT_EQ(tooLarge, dropped);
    EXPECT_LE(Body.size(), 65531u);
    return dropped ? "dropped" : cut ? "cut" : "whole";
  }

  std::string Body;
};

// The whole decoded trap of the example, byte for byte: the keys and their
// order, the source as the datagram's sender (not the agent address the
// SNMPv1 trap carries), the enterprise, one value element.
TEST_F(ReadmeExamplesE2E, WholeTrapExample) {
  const std::string doc = Protocol();
  const std::vector<std::string> expected = DocBlockAfter(doc, "arrives at every client subscribed to");
  ASSERT_EQ(expected.size(), 1u);
  V1Trap(SnmptrapWords(DocBlockAfter(doc, "The SNMPv1 trap that")));
  EXPECT_EQ(A.NextCommand(), expected[0]);
}

// Each row of the table of values: the trap that carries the row's binding
// arrives with exactly the row's value element, and the library prints the
// value as the row says (the debug dump of the same binding in a trap of a
// community nobody subscribed to shows the printing).
TEST_F(ReadmeExamplesE2E, EveryRowOfTheValueTable) {
  const auto rows = DocTable(Protocol(), "| SNMP type |");
  ASSERT_GE(rows.size(), 14u);
  ASSERT_TRUE(B.Command(R"({"cmd": 9, "options": {"debug": 1}})"));
  ASSERT_FALSE(B.NextCommand().empty());
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    const std::string binding = CodeOf(row[1]), printed = CodeOf(row[2]), element = CodeOf(row[3]);
    SCOPED_TRACE(row[0] + ": " + binding);
    const std::vector<std::string> words = orvtest::ShellWords(binding);
    ColdStart("public", words);
    EXPECT_EQ(FirstValue(A.NextCommand()), element);
    ColdStart("nobody", words);
    EXPECT_TRUE(B.WaitLog(" == " + Logged(printed))) << "no dump line ending in " << printed;
  }
}

// No printing is cut: a long value arrives whole; only the debug dump cuts
// a printing to 99 characters.
TEST_F(ReadmeExamplesE2E, LongValuesArriveWholeTheDumpCutsThem) {
  const std::string text(150, 'x');
  ColdStart("public", {".1.3.6.1.2.1.1.6.0", "s", text});
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"("s": ")" + text + R"("})"));
  ASSERT_TRUE(B.Command(R"({"cmd": 9, "options": {"debug": 1}})"));
  ASSERT_FALSE(B.NextCommand().empty());
  ColdStart("nobody", {".1.3.6.1.2.1.1.6.0", "s", text});
  const std::string printed = "STRING: " + text;
  ASSERT_TRUE(B.WaitLog("DEBUG: SNMPv2-MIB::sysLocation.0 == "));
  EXPECT_EQ(B.Logs[B.Logs.size() - 1], "DEBUG: SNMPv2-MIB::sysLocation.0 == " + printed.substr(0, 99));
}

// Virtual modules: "-VMIB" after the name or the OID text, "-VTRAP" after a
// nameless trap's OID; a module below the generic traps adds an element of
// its own to every coldStart (looked up as the module's OID and the generic
// number plus one), so one client renames everyone's traps.
TEST_F(ReadmeExamplesE2E, VirtualModulesAddElementsToEveryonesTraps) {
  ASSERT_TRUE(B.Command(R"({"cmd": 12, "vmodule": [{"oid": ".1.3.6.1.6.3.1.1.5.1", "vtrap": [{"oid": ".1.3.6.1.6.3.1.1.5.1.1", "name": "renamed"}]}, {"oid": ".1.3.6.1.4.1.32473.98", "name": "MY", "vtrap": [{"oid": ".1.3.6.1.4.1.32473.98.4"}]}]})"));
  ASSERT_TRUE(A.WaitLog("MIB module 'MY-VMIB(.1.3.6.1.4.1.32473.98)' was loaded (1 traps) [VIRTUAL]"));
  ColdStart("public", {});
  const std::string trap = A.NextCommand();
  EXPECT_THAT(trap, HasSubstr(R"([{"name": "coldStart", "oid": ".1.3.6.1.6.3.1.1.5.1", "src": {"enterprise": ".1.3.6.1.4.1.32473", "ip": "127.0.0.1", "mib": "SNMPv2-MIB")"));
  EXPECT_THAT(trap, HasSubstr(R"(, {"name": "renamed", "oid": ".1.3.6.1.6.3.1.1.5.1.1", "src": {"enterprise": ".1.3.6.1.4.1.32473", "ip": "127.0.0.1", "mib": ".1.3.6.1.6.3.1.1.5.1-VMIB")"));
  ASSERT_TRUE(G.SendTrap({"-v", "1", "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.32473.98", "192.0.2.99", "6", "4", ""}));
  EXPECT_THAT(A.NextCommand(), HasSubstr(R"({"name": ".1.3.6.1.4.1.32473.98.4-VTRAP", "oid": ".1.3.6.1.4.1.32473.98.4", "src": {"enterprise": ".1.3.6.1.4.1.32473.98", "ip": "127.0.0.1", "mib": "MY-VMIB")"));
}

// The SNMPv1 example of README.md: two virtual modules at and below the
// trap's enterprise, the agent's trap, the four warnings it gives and the
// one trap with an element for each module.
TEST_F(ReadmeExamplesE2E, SnmpV1TrapUnderTwoVirtualModules) {
  const std::string readme = Doc("README.md");
  const std::vector<std::string> command = DocBlockAfter(readme, "a client defines two virtual modules");
  const std::vector<std::string> warnings = DocBlockAfter(readme, "so the gateway first logs");
  const std::vector<std::string> expected = DocBlockAfter(readme, "one trap with an element for each:");
  ASSERT_EQ(command.size(), 1u);
  ASSERT_EQ(warnings.size(), 4u);
  ASSERT_EQ(expected.size(), 1u);
  ASSERT_TRUE(B.Command(command[0]));
  ASSERT_TRUE(A.WaitLog("MIB module 'MYV2-VMIB(.1.3.6.1.4.1.32473.99.0)' was loaded (1 traps) [VIRTUAL]"));
  V1Trap(SnmptrapWords(DocBlockAfter(readme, "to \"public\":")));
  const size_t from = A.Logs.size();
  EXPECT_EQ(A.NextCommand(), expected[0]);
  const auto first = std::find(A.Logs.begin() + static_cast<long>(from), A.Logs.end(), warnings[0]);
  ASSERT_LE(first + 4, A.Logs.end()) << "no line " << warnings[0];
  EXPECT_EQ(std::vector<std::string>(first, first + 4), warnings);
}

// The capacity table of "One frame per trap", row by row: the largest count
// that arrives whole, the first that arrives with "s" cut and the first
// that is dropped. Besides: strings of tens of kilobytes are cut, the last
// value element keeps its OID; 300 bindings named by OIDs of 40
// sub-identifiers do not fit.
TEST_F(ReadmeExamplesE2E, FrameCapacity) {
  const auto rows = DocTable(Protocol(), "| bindings |");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
    SCOPED_TRACE(row[0]);
    const std::vector<std::string> names = CodesOf(row[0]);
    ASSERT_FALSE(names.empty());
    const bool numbered = names.size() > 1;  // `.1.3.6.1.4.1.32473.0`, `.1`, ...
    const std::string base = numbered ? names[0].substr(0, names[0].rfind('.') + 1) : names[0];
    const bool isNull = row[0].rfind("NULL", 0) == 0;
    ASSERT_TRUE(isNull || row[0].rfind("INTEGER 0", 0) == 0);
    const auto trap = [&](int ACount) {
      std::string bindings;
      for (int i = 0; i < ACount; ++i)
        bindings += ber::Binding(numbered ? base + std::to_string(i) : base,
                                 isNull ? std::string("\x05\x00", 2) : ber::Integer(0x02, 0));
      return ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, bindings);
    };
    const int whole = std::stoi(row[1]), dropped = std::stoi(row[3]);
    EXPECT_EQ(Outcome(trap(whole)), "whole");
    EXPECT_EQ(Outcome(trap(dropped)), "dropped");
    if (row[2] == "-") {
      EXPECT_EQ(whole + 1, dropped);
    } else {
      const int cut = std::stoi(row[2]);
      EXPECT_EQ(whole + 1, cut);
      EXPECT_EQ(Outcome(trap(cut)), "cut");
      EXPECT_EQ(Outcome(trap(dropped - 1)), "cut");
    }
  }

  const std::string bytes(10000, '\xAA');  // printed as hex, three characters a byte
  std::string strings;
  for (const char* name : {".1.3.6.1.4.1.32473.1.1.0", ".1.3.6.1.4.1.32473.1.2.0", ".1.3.6.1.4.1.32473.1.3.0"})
    strings += ber::Binding(name, ber::Tlv(0x04, bytes));
  EXPECT_EQ(Outcome(ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, strings)), "cut");
  EXPECT_THAT(Body, HasSubstr(R"("oid": ".1.3.6.1.4.1.32473.1.3.0", "s": ")"));

  std::string longOID = ".1.3.6.1.4.1.32473";
  while (longOID.size() < 146) longOID += ".100";
  std::string many;
  for (int i = 0; i < 300; ++i) many += ber::Binding(longOID + "." + std::to_string(i), std::string("\x05\x00", 2));
  EXPECT_EQ(Outcome(ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, many)), "dropped");
}

// Each example of the command table is read as a command: commands 8 and 9
// answer as the table shows, every other one logs (a body the gateway
// cannot read would log nothing at all). Command 4 runs before command 3,
// which then has receivers to start.
TEST_F(ReadmeExamplesE2E, EveryCommandExampleIsReadAsACommand) {
  auto rows = DocTable(Protocol(), "| cmd |");
  ASSERT_GE(rows.size(), 9u);
  ASSERT_EQ(rows[1][0], "3");
  std::swap(rows[1], rows[2]);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    if (row[0] == "1") continue;  // the gateway's own
    const std::vector<std::string> examples = CodesOf(row[2]);
    ASSERT_FALSE(examples.empty());
    SCOPED_TRACE(examples[0]);
    LinesUntilAnswer(B);
    ASSERT_TRUE(B.Command(examples[0]));
    if (row[0] == "8" || row[0] == "9") {
      const std::string answer = B.NextCommand();
      EXPECT_THAT(answer, HasSubstr(R"({"cmd": )" + row[0] + ", "));
      if (row[0] == "8") {
        EXPECT_EQ(examples, (std::vector<std::string>{examples[0], answer}));
      }
    } else {
      EXPECT_FALSE(LinesUntilAnswer(B).empty());
    }
  }
}

}  // namespace
}  // namespace e2e
