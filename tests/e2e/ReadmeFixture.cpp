/*
 * Gives the README tests their view of the documents and their traffic. The document helpers turn
 * a Markdown file into table rows, backtick texts or an indented block. V3Args and ColdStart build
 * snmptrap word lists, and V1Trap sends them from one fixed source port. TReadmeTest starts the
 * gateway and connects A and B. Its helpers collect the log lines a client reads between two
 * points: LinesUntilAnswer stops at a command 8 answer, and LinesUntilMarkerTrap stops at a marker
 * trap.
 */
#include "ReadmeFixture.h"

#include <sstream>

namespace e2e {

std::string Doc(const std::string& APath) { return ReadFile(ORV_SOURCE_DIR "/" + APath); }

namespace {

// Only spaces are trimmed, not tabs. A cell of spaces alone gives "", because find_first_not_of
// then returns npos.
std::string Trimmed(const std::string& AText) {
  const size_t first = AText.find_first_not_of(' ');
  const size_t last = AText.find_last_not_of(' ');
  return first == std::string::npos ? "" : AText.substr(first, last - first + 1);
}

}  // namespace

// Reads only the first table whose header line starts with AHeader; the break at its end ends the
// whole scan. For example, "| `a` | b |" gives inner " `a` | b " and the cells "`a`" and "b".
std::vector<std::vector<std::string>> DocTable(const std::string& ADoc, const std::string& AHeader) {
  std::istringstream in(ADoc);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool inTable = false;
  while (std::getline(in, line)) {
    if (!inTable) {
      inTable = line.rfind(AHeader, 0) == 0;
      if (inTable) std::getline(in, line);  // the alignment row
      continue;
    }
    // An empty line, or a line that does not start with '|', ends the table body.
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    // Cells are split at " | "; no cell of these tables holds one.
    const std::string inner = line.substr(1, line.rfind('|') - 1);
    size_t from = 0;
    for (size_t at; (at = inner.find(" | ", from)) != std::string::npos; from = at + 3)
      cells.push_back(Trimmed(inner.substr(from, at - from)));
    // The text after the last separator is the last cell. A row with no " | " gives a single cell.
    cells.push_back(Trimmed(inner.substr(from)));
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::string> CodesOf(const std::string& ACell) {
  std::vector<std::string> codes;
  // Texts are taken between pairs of backticks, and an unpaired last backtick is dropped. For
  // example, "`x` or `y" gives {"x"}.
  for (size_t open = ACell.find('`'); open != std::string::npos;) {
    const size_t close = ACell.find('`', open + 1);
    if (close == std::string::npos) break;
    codes.push_back(ACell.substr(open + 1, close - open - 1));
    open = ACell.find('`', close + 1);
  }
  return codes;
}

std::string CodeOf(const std::string& ACell) {
  const std::vector<std::string> codes = CodesOf(ACell);
  return codes.empty() ? Trimmed(ACell) : codes.front();
}

std::vector<std::string> DocBlockAfter(const std::string& ADoc, const std::string& AMark) {
  std::istringstream in(ADoc);
  std::string line;
  std::vector<std::string> block;
  bool found = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line.find(AMark) != std::string::npos;
      continue;
    }
    // Blank lines between the mark and the block are skipped, but a blank line inside the block
    // ends it.
    if (line.empty() && block.empty()) continue;
    if (line.rfind("    ", 0) != 0) break;
    block.push_back(line.substr(4));
  }
  return block;
}

const char kSubscribeOpsUser[] =
    R"({"cmd": 5, "user": [{"name": "opsuser", "mac": "00:11:22:33:44:55", "auth_type": 2, )"
    R"("auth_pass": "authpass123", "priv_type": 2, "priv_pass": "privpass123"}]})";

std::vector<std::string> V3Args(const std::vector<std::string>& AOverride, const std::string& ATo) {
  std::vector<std::string> args{"-v", "3", "-e", "0x80009FD105001122334455", "-u", "opsuser",
                                "-l", "authPriv", "-a", "SHA", "-A", "authpass123", "-x", "AES",
                                "-X", "privpass123"};
  // Options are read in pairs, and an odd last word is ignored. {"-u", "nobody"} rewrites the word
  // after "-u". {"-Z", "7,100000"}, which args lacks, is appended before the address.
  for (size_t i = 0; i + 1 < AOverride.size(); i += 2) {
    bool found = false;
    for (size_t k = 0; k + 1 < args.size(); ++k)
      if (args[k] == AOverride[i]) args[k + 1] = AOverride[i + 1], found = true;
    if (!found) args.insert(args.end(), {AOverride[i], AOverride[i + 1]});
  }
  // These six words follow the options: the address, an empty word, the trap OID and one binding.
  // The snmpget test cuts the last five of them and keeps ATo.
  args.insert(args.end(), {ATo, "", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3"});
  return args;
}

std::string SnmpV3Warning(const std::string& ACode) {
  return "WARNING: Ignore recieved SNMPv3 trap " + ACode;
}

std::vector<std::string> LinesUntilAnswer(TClient& AClient) {
  // Only lines read after this point are returned. The cast turns the size into an iterator
  // offset.
  const size_t from = AClient.Logs.size();
  EXPECT_TRUE(AClient.Command(R"({"cmd": 8})"));
  EXPECT_EQ(AClient.NextCommand().rfind(R"({"cmd": 8, )", 0), 0u);
  return std::vector<std::string>(AClient.Logs.begin() + static_cast<long>(from), AClient.Logs.end());
}

void TReadmeTest::SetUp() {
  E2E_ENTER_NAMESPACE();
  ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
  for (TClient* c : {&A, &B}) Connect(*c);
}

void TReadmeTest::Connect(TClient& AClient) {
  ASSERT_TRUE(AClient.Connect());
  // Each fresh connection must first yield the frames with ID 0 and then ID 4 before it is used.
  ASSERT_EQ(AClient.Next().ID, 0);
  ASSERT_EQ(AClient.Next().ID, 4);
}

void TReadmeTest::Subscribe(TClient& AClient, const std::string& ACommunity) {
  ASSERT_TRUE(AClient.Command(R"({"cmd": 5, "user": [{"community": ")" + ACommunity + R"("}]})"));
  ASSERT_TRUE(AClient.WaitLog("OrvCTRL session '" + Url(AClient) + "' assigned to SNMP community '" +
                              ACommunity + "'"));
}

void TReadmeTest::SubscribeOpsUser() {
  ASSERT_TRUE(A.Command(kSubscribeOpsUser));
  ASSERT_TRUE(A.WaitLog("assigned to SNMP user 'opsuser:00:11:22:33:44:55' [CREATE]"));
}

std::vector<std::string> TReadmeTest::LinesUntilMarkerTrap(TClient& AClient) {
  const size_t from = AClient.Logs.size();
  // The caller must already be subscribed to "marker". Otherwise no coldStart frame arrives, and
  // NextCommand fails.
  ColdStart("marker", {});
  EXPECT_NE(AClient.NextCommand().find(R"("name": "coldStart")"), std::string::npos);
  std::vector<std::string> lines(AClient.Logs.begin() + static_cast<long>(from), AClient.Logs.end());
  const std::string own = "Trap#0 'v1.SNMPv2-MIB.coldStart' sent to '" + Url(AClient) + "'";
  EXPECT_EQ(lines.empty() ? "" : lines.back(), own) << "the marker logs as any trap";
  // The own line is removed only when it really was last, so a mismatch shows in the returned
  // lines as well.
  if (!lines.empty() && lines.back() == own) lines.pop_back();
  return lines;
}

void TReadmeTest::V1Trap(const std::vector<std::string>& AArgs) {
  // A fixed client address makes every trap come from the same port, kPort.
  std::vector<std::string> args{"--clientaddr=127.0.0.1:" + std::to_string(kPort),
                                "--clientaddrUsesPort=yes"};
  args.insert(args.end(), AArgs.begin(), AArgs.end());
  ASSERT_TRUE(G.SendTrap(args)) << ReadFile(G.Dir + "/snmptrap.out");
}

void TReadmeTest::ColdStart(const std::string& ACommunity, const std::vector<std::string>& ABindings) {
  // The SNMPv1 words: community, address, enterprise OID, agent address, generic 0, specific 0 and
  // an empty word; the bindings follow these.
  std::vector<std::string> args{"-v", "1", "-c", ACommunity, "127.0.0.1:162", ".1.3.6.1.4.1.32473",
                                "192.0.2.99", "0", "0", ""};
  args.insert(args.end(), ABindings.begin(), ABindings.end());
  V1Trap(args);
}

}  // namespace e2e
