// Command 10 on the whole gateway: each file is read first by the MIB
// checker, a process of its own, while the sending client's later messages
// wait and every other client goes on; a checker never outlives the
// gateway.
//
// A FIFO in the place of a configuration file that the checker reads as it
// starts (the gateway has read its own before the test makes the FIFO)
// holds a check open for as long as the test needs.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Client.h"
#include "Gateway.h"
#include "Proc.h"
#include "Wait.h"

using e2e::TClient;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kLoadMib = ORV_SOURCE_DIR "/tests/e2e/mibs/ORV-E2E-LOAD-MIB.txt";
const std::string kLoaded = "MIB module 'ORV-E2E-LOAD-MIB(.1.3.6.1.4.1.32473.77.0)' was loaded (1 traps)";

class MibCheckE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    E2E_ENTER_NAMESPACE();
    ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
  }
  void TearDown() override { Unblock(); }

  void Connect(TClient& AClient) {
    ASSERT_TRUE(AClient.Connect());
    ASSERT_EQ(AClient.Next().ID, 0);
    ASSERT_EQ(AClient.Next().ID, 4);
  }
  static std::string LoadCommand(const std::vector<std::string>& APaths) {
    std::string c = R"({"cmd": 10, "mib": [)";
    for (size_t i = 0; i < APaths.size(); i++) c += (i ? ", " : "") + (R"({"path": ")" + APaths[i] + R"("})");
    return c + "]}";
  }
  // A log text of AClient's own, and its echo back: everything the gateway
  // read before it is done.
  static void RoundTrip(TClient& AClient, const std::string& AText) {
    ASSERT_TRUE(AClient.Send(0, AText + std::string(1, '\0')));
    ASSERT_TRUE(AClient.WaitLog(AText));
  }
  // The checker the gateway runs, -1 while there is none.
  pid_t Checker() const { return orvtest::FindProcess(G.Dir + "/orvtrap-mibcheck", G.Dir); }
  // Holds the checkers that start from now on in their start, until
  // Unblock: the test keeps the FIFO open, so their read of it waits.
  void Block() {
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    FFifo = open(Fifo.c_str(), O_RDWR);
    ASSERT_GE(FFifo, 0);
  }
  // Lets a waiting checker go on: the FIFO ends, an empty file, and is gone
  // when the library reads its configuration the second time.
  void Unblock() {
    unlink(Fifo.c_str());
    if (FFifo >= 0) close(FFifo);
    FFifo = -1;
  }

  e2e::TGateway G;
  std::string Fifo = G.Dir + "/net-snmp/orvtrap.local.conf";
  int FFifo = -1;
};

// A 16 MiB module of 330 000 definitions below one node is refused with its
// line; the next files of the command load (one of 3 000 nodes), the
// client's message after the command follows them, and the stop after them
// ends the gateway.
TEST_F(MibCheckE2E, AHugeFlatMibIsRefusedAndTheNextFilesLoad) {
  const std::string flat = G.Dir + "/FLAT-MIB.txt";
  const std::string wide = G.Dir + "/WIDE-MIB.txt";
  char line[100];
  {
    std::ofstream out(flat);
    out << "FLAT-MIB DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
           "flat OBJECT IDENTIFIER ::= { enterprises 32474 }\n";
    for (int i = 1; i <= 330000; i++) {
      snprintf(line, sizeof line, "flatn%06d OBJECT IDENTIFIER ::= { flat %d }\n", i, i);
      out << line;
    }
    out << "END\n";
  }
  {
    std::ofstream out(wide);
    out << "WIDE-MIB DEFINITIONS ::= BEGIN\n"
           "IMPORTS NOTIFICATION-TYPE, enterprises FROM SNMPv2-SMI;\n"
           "wide OBJECT IDENTIFIER ::= { enterprises 32475 }\n"
           "wideEvent NOTIFICATION-TYPE STATUS current DESCRIPTION \"x\" ::= { wide 1000 }\n";
    for (int i = 1; i <= 3000; i++) {
      if (i % 100 == 1) {
        snprintf(line, sizeof line, "g%d OBJECT IDENTIFIER ::= { wide %d }\n", i / 100, i / 100 + 1);
      } else {
        snprintf(line, sizeof line, "g%dx%d OBJECT IDENTIFIER ::= { g%d %d }\n", i / 100, i % 100,
                 i / 100, i % 100);
      }
      out << line;
    }
    out << "END\n";
  }
  TClient a;
  Connect(a);
  ASSERT_TRUE(a.Command(LoadCommand({flat, kLoadMib, wide})));
  ASSERT_TRUE(a.Send(0, std::string("a after") + '\0'));
  EXPECT_TRUE(a.WaitLog("ERROR: MIB file defines more than 10000 nodes: " + flat));
  EXPECT_TRUE(a.WaitLog(kLoaded));
  EXPECT_TRUE(a.WaitLog("MIB module 'WIDE-MIB(.1.3.6.1.4.1.32475)' was loaded (1 traps)"));
  EXPECT_TRUE(a.WaitLog("a after"));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// While a client's file is checked its later messages wait; another client
// is served meanwhile. Then the file loads and the waiting message follows.
TEST_F(MibCheckE2E, TheSenderWaitsForItsCheckWhileOthersGoOn) {
  TClient a, b;
  Connect(a);
  Connect(b);
  Block();
  ASSERT_TRUE(a.Command(LoadCommand({kLoadMib})));
  ASSERT_TRUE(a.Send(0, std::string("a after") + '\0'));
  ASSERT_TRUE(orvtest::WaitUntil([&] { return Checker() > 0; }, 20000));
  RoundTrip(b, "b served");
  EXPECT_THAT(G.Log(), Not(HasSubstr("a after")));
  EXPECT_THAT(G.Log(), Not(HasSubstr("ORV-E2E-LOAD-MIB")));

  Unblock();
  ASSERT_TRUE(a.WaitLog(kLoaded));
  ASSERT_TRUE(a.WaitLog("a after"));
  RoundTrip(a, "a again");  // the session reads on as before
}

// The stop during a check kills the checker: nothing of the file is
// loaded, and no checker is left.
TEST_F(MibCheckE2E, ACheckerEndsWithTheGateway) {
  TClient a;
  Connect(a);
  Block();
  ASSERT_TRUE(a.Command(LoadCommand({kLoadMib})));
  pid_t checker = -1;
  ASSERT_TRUE(orvtest::WaitUntil([&] { return (checker = Checker()) > 0; }, 20000));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  EXPECT_NE(kill(checker, 0), 0);
  EXPECT_THAT(G.Log(), Not(HasSubstr("ORV-E2E-LOAD-MIB")));
}

}  // namespace
