// Command 10's files read first by the MIB checker: what the gateway makes
// of each way a checker ends, the real checker's refusals, and checkers
// that outlive the engine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "Client.h"
#include "EngineMibTest.h"
#include "FrameClient.h"
#include "MessageCallback.h"
#include "Proc.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Session2/Session2.h"

namespace {

using V = std::vector<std::string>;

// The limits of the checks, put back after each test.
class MibChecks : public TEngineMibTest {
 protected:
  void TearDown() override {
    TEngineMibTest::TearDown();
    TMibChecks::TimeLimitMs = FTimeLimitMs;
    TMibChecks::StartLimitMs = FStartLimitMs;
    TMibChecks::MaxNodes = FMaxNodes;
  }
  // A shell script in the checker's place.
  void FakeChecker(const std::string& AScript) {
    std::filesystem::remove(Checker);
    WriteFile(TMibFile::CheckerName, "#!/bin/sh\n" + AScript + "\n");
    ASSERT_EQ(chmod(Checker.c_str(), 0755), 0);
  }
  // A module of ADefinitions OBJECT IDENTIFIERs below one node of its own.
  std::string FlatMib(const std::string& AName, int ADefinitions) {
    std::string text = AName + " DEFINITIONS ::= BEGIN\nIMPORTS enterprises FROM SNMPv2-SMI;\n"
                       "flat OBJECT IDENTIFIER ::= { enterprises 32473 }\n";
    for (int i = 1; i <= ADefinitions; i++)
      text += "flat" + std::to_string(i) + " OBJECT IDENTIFIER ::= { flat " + std::to_string(i) + " }\n";
    return WriteFile(AName + ".txt", text + "END\n");
  }
  const int FTimeLimitMs = TMibChecks::TimeLimitMs;
  const int FStartLimitMs = TMibChecks::StartLimitMs;
  const size_t FMaxNodes = TMibChecks::MaxNodes;

  void Load(const std::string& APath) { Run(R"({"cmd":10,"mib":[{"path":")" + APath + R"("}]})"); }
  // The checker: the test's only child process; -1 when there is none.
  static pid_t CheckerProcess() { return orvtest::FirstChild(getpid(), 0); }
};

// Each way a checker can end gives the file's one line; the gateway loads
// the checker's copy, never the file itself (here the fakes leave the copy
// empty).
TEST_F(MibChecks, EveryEndOfTheCheckerGivesOneLine) {
  const std::string path = Fixture("load/ORVANE-SPLIT-MIB.txt");
  const std::string could = "ERROR: MIB file could not be checked (";
  const struct {
    const char* script;
    std::string line;
    int limitMs;  // the start's and the file's; only the sleeping fakes meet it
  } cases[] = {
      {"echo ready; echo nodes 3", "ERROR: MIB file has size 0: " + path, 60000},
      {"echo ready; echo nodes 51", "ERROR: MIB file defines more than 50 nodes: " + path, 60000},
      {"echo ready; exec sleep 60", "ERROR: MIB file takes longer than 300 ms to read: " + path, 300},
      {"exec sleep 60", could + "the checker did not start within 300 ms): " + path, 300},
      {"echo ready; echo failed read failed: Input/output error; exit 1",
       could + "read failed: Input/output error): " + path, 60000},
      {"echo ready; kill -SEGV $$", could + "the checker ended by signal 11): " + path, 60000},
      {"echo ready; exit 3", could + "the checker ended with code 3): " + path, 60000},
      {"echo ready; echo nodes 3; exit 1", could + "the checker ended with code 1): " + path, 60000},
      {"echo nodes 3", could + "the checker ended with code 0): " + path, 60000},
  };
  TMibChecks::MaxNodes = 50;
  for (const auto& c : cases) {
    FakeChecker(c.script);
    TMibChecks::TimeLimitMs = TMibChecks::StartLimitMs = c.limitMs;
    std::filesystem::remove(Dir + "test.log");
    Load(path);
    EXPECT_EQ(Log(), V{c.line}) << c.script;
    EXPECT_EQ(Engine->MibChecks().Running(), 0u);
  }
  std::filesystem::remove(Checker);
  std::filesystem::remove(Dir + "test.log");
  Load(path);
  EXPECT_EQ(Log(), V{could + "orvtrap-mibcheck: No such file or directory): " + path});
  EXPECT_EQ(Added(), V{});
}

// The real checker: too many nodes, counted whether the library could link
// them or not, and a file the library takes too long over; both refused,
// and a file after them in the same command is loaded.
TEST_F(MibChecks, TheCheckerRefusesLargeAndSlowFiles) {
  const std::string orphans = WriteFile("ORPHANS-MIB.txt",
                                        "ORPHANS-MIB DEFINITIONS ::= BEGIN\n"
                                        "a OBJECT IDENTIFIER ::= { nowhere 1 }\n"
                                        "b OBJECT IDENTIFIER ::= { a 1 }\n"
                                        "c OBJECT IDENTIFIER ::= { a 2 }\n"
                                        "END\n");
  TMibChecks::MaxNodes = 2;
  Run(R"({"cmd":10,"mib":[{"path":")" + orphans + R"("},{"path":")" +
      Fixture("load/ORVANE-SPLIT-MIB.txt") + R"("}]})");
  EXPECT_EQ(Log(), (V{"ERROR: MIB file defines more than 2 nodes: " + orphans,
                      "MIB module 'ORVANE-SPLIT-MIB(.1.3.6.1.4.1.40913.5)' was loaded (1 traps)"}));

  // Definitions below one node cost the library's parser the square of
  // their number: seconds for these.
  const std::string slow = FlatMib("SLOW-MIB", 40000);
  TMibChecks::MaxNodes = 100000;
  TMibChecks::TimeLimitMs = 200;
  std::filesystem::remove(Dir + "test.log");
  Load(slow);
  EXPECT_EQ(Log(), V{"ERROR: MIB file takes longer than 200 ms to read: " + slow});
  EXPECT_EQ(CheckerProcess(), -1);
  EXPECT_EQ(Added(), V{"ORVANE-SPLIT-MIB .1.3.6.1.4.1.40913.5"});
}

// At most two checkers run; a command's next path waits behind the
// commands that wait already. Here b1's checker waits for the test, so the
// other checkers end one by one.
TEST_F(MibChecks, CommandsTakeTurnsPathByPath) {
  const std::string gate = Dir + "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  FakeChecker("p=$(readlink /proc/self/fd/3); echo $p >> " + Dir + "starts\n"
              "case $p in *b1) cat " + gate + " ;; esac; echo ready; echo nodes 1");
  const std::string a1 = WriteFile("a1", "x"), a2 = WriteFile("a2", "x");
  const std::string b1 = WriteFile("b1", "x"), c1 = WriteFile("c1", "x");
  for (const std::string& json :
       {R"({"cmd":10,"mib":[{"path":")" + a1 + R"("},{"path":")" + a2 + R"("}]})",
        R"({"cmd":10,"mib":[{"path":")" + b1 + R"("}]})", R"({"cmd":10,"mib":[{"path":")" + c1 + R"("}]})"}) {
    orvsnmp::TCommand command;
    ASSERT_TRUE(command.ParseFromArray(json.data(), json.size()));
    Engine->CommandProcess(nullptr, &command, nullptr);
  }
  EXPECT_EQ(Engine->MibChecks().Running(), TMibChecks::MaxRunning);
  V starts;
  ASSERT_TRUE(orvtest::WaitUntil(
      [&] {
        event_base_loop(Base, EVLOOP_NONBLOCK);
        EXPECT_LE(Engine->MibChecks().Running(), TMibChecks::MaxRunning);
        starts.clear();
        std::istringstream in(orvtest::ReadFile(Dir + "starts"));
        for (std::string line; std::getline(in, line);) starts.push_back(line);
        return starts.size() == 4 && Engine->MibChecks().Running() == 1;
      },
      60000, std::chrono::milliseconds(1)));
  // b1's checker starts beside a1's, its line anywhere; c1 takes the turn
  // a1 frees, and a2 starts after c1 has ended.
  EXPECT_NE(std::find(starts.begin(), starts.end(), b1), starts.end());
  starts.erase(std::remove(starts.begin(), starts.end(), b1), starts.end());
  EXPECT_EQ(starts, (V{a1, c1, a2}));
  close(open(gate.c_str(), O_WRONLY));  // b1's checker goes on
  ASSERT_TRUE(Settle());
}

// An engine that goes while a checker runs kills it and reaps it.
TEST_F(MibChecks, TheEngineTakesItsCheckersWithIt) {
  TMibChecks::MaxNodes = 100000;
  TMibChecks::TimeLimitMs = 600000;
  orvsnmp::TCommand command;
  const std::string json = R"({"cmd":10,"mib":[{"path":")" + FlatMib("SLOW-MIB", 40000) + R"("}]})";
  ASSERT_TRUE(command.ParseFromArray(json.data(), json.size()));
  Engine->CommandProcess(nullptr, &command, nullptr);
  ASSERT_EQ(Engine->MibChecks().Running(), 1u);
  pid_t checker = -1;
  ASSERT_TRUE(orvtest::WaitUntil([&] { return (checker = CheckerProcess()) > 0; }, 20000));
  Engine.reset();
  EXPECT_EQ(waitpid(checker, nullptr, WNOHANG), -1);  // reaped already
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(CheckerProcess(), -1);
}

// The control server with the application's callback, keeping the last
// session it got and telling its port.
class TKeepingServer : public orvctrl::TServer {
 public:
  using TServer::TServer;
  void AddSession(orvctrl::TSession* ASession) override {
    Last = ASession;
    TServer::AddSession(ASession);
  }
  int Port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    return getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
  }
  orvctrl::TSession* Last = nullptr;
};

// A session that ends while its file is checked (here the gateway closes
// it, as it does a client that does not read) leaves nothing behind: its
// checker is killed and reaped, nothing is loaded or logged for the file.
TEST_F(MibChecks, ASessionThatEndsForgetsItsFiles) {
  FakeChecker("echo ready; exec sleep 60");
  orvtcp2::TSession::DefaultRawTimeout = -1;
  orvtcp2::TSession::Init(Base);
  auto* server = new TKeepingServer(Base, MessageCallback, Engine.get());
  orvctrl::Server = server;
  ASSERT_EQ(server->Listen(0), 0);
  auto pump = [&] { event_base_loop(Base, EVLOOP_NONBLOCK); };
  orvtest::FrameClient client(pump);
  ASSERT_TRUE(client.Connect("127.0.0.1", server->Port()));
  ASSERT_TRUE(orvtest::WaitUntil([&] { pump(); return server->Last != nullptr; }, 20000));
  ASSERT_TRUE(client.SendMessage(3, R"({"cmd":10,"mib":[{"path":")" +
                                        Fixture("load/ORVANE-SPLIT-MIB.txt") + R"("}]})"));
  ASSERT_TRUE(orvtest::WaitUntil([&] { pump(); return Engine->MibChecks().Running() == 1; }, 20000));
  const pid_t checker = CheckerProcess();
  ASSERT_GT(checker, 0);

  server->Last->Close();
  ASSERT_TRUE(orvtest::WaitUntil([&] { pump(); return Engine->MibChecks().Pending() == 0; }, 20000));
  EXPECT_EQ(waitpid(checker, nullptr, WNOHANG), -1);  // reaped
  EXPECT_EQ(CheckerProcess(), -1);
  EXPECT_TRUE(Logged("* DONE: " + e2e::Url(client.LocalPort()) + " => (0) Connection closed"));
  for (const std::string& line : Log()) EXPECT_EQ(line.find("MIB"), std::string::npos) << line;

  orvctrl::Server = nullptr;
  server->Close();
  pump();
  Engine.reset();
  delete server;
  orvtcp2::TSession::Cleanup();
}

// The node count, from the library's tokenizer: names and numbers after the
// parent of each value, a trap's number, nothing in comments, strings or
// type assignments; it stops once past the limit.
TEST(MibNodeCount, CountsWhatMayBecomeNodes) {
  const struct {
    const char* text;
    size_t limit;
    size_t nodes;
  } cases[] = {
      {"A-MIB DEFINITIONS ::= BEGIN\nEND\n", 100, 0},
      {"x OBJECT IDENTIFIER ::= { a 1 }", 100, 1},
      {"x OBJECT IDENTIFIER ::= { a b(1) 2 }", 100, 3},
      {"x OBJECT IDENTIFIER ::= { }", 100, 1},
      {"t TRAP-TYPE ENTERPRISE x VARIABLES { a, b } ::= 5", 100, 1},
      {"-- x OBJECT IDENTIFIER ::= { a 1 }\n", 100, 0},
      {"y NOTIFICATION-TYPE DESCRIPTION \"::= { q 1 } ::= 7\" ::= { x 3 }", 100, 1},
      {"T ::= SEQUENCE { a INTEGER, b OCTET STRING }", 100, 0},
      {"E ::= INTEGER { up(1), down(2) }", 100, 0},
      {"x ::= { a 1 } y ::= { a 2 } z ::= { a 3 } w ::= { a 4 }", 2, 3},
      {"x OBJECT IDENTIFIER ::= { a 1", 100, 1},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    FILE* f = fmemopen(&text[0], text.size(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(TMibFile::CountNodes(f, c.limit), c.nodes) << c.text;
    fclose(f);
  }
}

}  // namespace
