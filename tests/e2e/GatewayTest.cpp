// The whole gateway under the service runner: control protocol, commands,
// trap delivery, session ends, start-up and shut-down.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"
#include "Process.h"

using e2e::TClient;
using e2e::Url;
using orvtest::Count;
using orvtest::TFrame;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

namespace {

const std::string kUser = "e2euser";
const std::string kMac = "00:11:22:33:44:55";
const std::string kEngineID = "0x80009FD105001122334455";  // 40913 | 0x80000000, 5, the MAC

// Every line of the log file reads "YYYY-MM-DD HH:MM:SS: text".
void ExpectLogFileForm(const std::string& ALog) {
  static const std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}: .*)");
  std::istringstream in(ALog);
  std::string l;
  int n = 0;
  while (std::getline(in, l)) {
    EXPECT_TRUE(std::regex_match(l, line)) << l;
    n++;
  }
  EXPECT_GT(n, 0);
}

// ANeedles appear in AText in this order.
void ExpectInOrder(const std::string& AText, const std::vector<std::string>& ANeedles) {
  size_t at = 0;
  for (const auto& n : ANeedles) {
    size_t found = AText.find(n, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << n << "\n" << AText;
    at = found + n.size();
  }
}

class GatewayE2E : public ::testing::Test {
 protected:
  void SetUp() override { E2E_ENTER_NAMESPACE(); }

  void StartService() { ASSERT_TRUE(G.StartService()) << G.RunnerOutput(); }

  // Connects and checks the hand-shake: the CONNECT line, then the status.
  void Connect(TClient& AClient) {
    ASSERT_TRUE(AClient.Connect());
    TFrame first = AClient.Next();
    ASSERT_EQ(first.ID, 0);
    EXPECT_EQ(first.Body, "* CONNECT: " + Url(AClient) + std::string(1, '\0'));
    TFrame second = AClient.Next();
    ASSERT_EQ(second.ID, 4);
    EXPECT_THAT(second.Body, HasSubstr("{\"session_id\": \""));
    EXPECT_THAT(second.Body, HasSubstr("\", \"sw_id\": 0, \"sw_ver\": \"0.0.0\"}"));
  }

  // An SNMPv1 trap to the gateway: community, enterprise, generic, specific,
  // then varbind triples (OID, type, value).
  void V1Trap(const std::string& ACommunity, const std::string& AEnterprise, int AGeneric,
              int ASpecific, const std::vector<std::string>& AVarbinds = {}) {
    std::vector<std::string> args{"-v", "1", "-c", ACommunity, "127.0.0.1:162", AEnterprise,
                                  "127.0.0.1", std::to_string(AGeneric),
                                  std::to_string(ASpecific), ""};
    args.insert(args.end(), AVarbinds.begin(), AVarbinds.end());
    ASSERT_TRUE(G.SendTrap(args)) << e2e::ReadFile(G.Dir + "/snmptrap.out");
  }

  // Waits until the runner's output holds ANeedle.
  bool WaitRunner(const std::string& ANeedle) {
    if (G.WaitRunner(ANeedle)) return true;
    ADD_FAILURE() << "no " << ANeedle << " in:\n" << G.RunnerOutput();
    return false;
  }

  e2e::TGateway G;
};

// A client's first frames, the option commands, ignored codes, a client's log
// text and status, and the service stop seen by every client.
TEST_F(GatewayE2E, ControlProtocolAndServiceStop) {
  StartService();
  TClient a, b;
  Connect(a);
  Connect(b);

  // Code 8 after a fresh start: exactly the 35-byte reply, nothing before it.
  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  std::string reply = a.NextCommand();
  EXPECT_EQ(reply, R"({"cmd": 8, "options": {"debug": 0}})");
  EXPECT_EQ(reply.size(), 35u);

  // Code 9: the value each request leaves, in sequence.
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"cmd": 9, "options": {"debug": 5}})", R"({"cmd": 9, "options": {"debug": 1}})"},
      {R"({"cmd": 9, "options": {"debug": 0}})", R"({"cmd": 9, "options": {"debug": 0}})"},
      {R"({"cmd": 9, "options": {"debug": "1"}})", R"({"cmd": 9, "options": {"debug": 1}})"},
      {R"({"cmd": 9, "options": {}})", R"({"cmd": 9, "options": {"debug": 1}})"},
      {R"({"cmd": 9, "options": {"debug": true}})", R"({"cmd": 9, "options": {"debug": 0}})"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(a.Command(c.request));
    EXPECT_EQ(a.NextCommand(), c.reply) << c.request;
  }

  // Commands that answer nothing: the next reply is the one to the code 8 after them.
  for (const char* silent : {R"({"cmd": 9})", R"({"cmd": 2})", R"({"cmd": 6})", R"({"cmd": 11})",
                             R"({"cmd": 13})", R"({"debug": 1})", "not json"})
    ASSERT_TRUE(a.Command(silent));
  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  EXPECT_EQ(a.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");
  // Only the asking client got replies.
  ASSERT_TRUE(b.Command(R"({"cmd": 8})"));
  EXPECT_EQ(b.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");

  // A client's log text is logged as text, bounded by its body, cut at a NUL.
  ASSERT_TRUE(a.Send(0, std::string("%s%n%d%x") + '\0'));
  ASSERT_TRUE(a.Send(0, "no-nul%s"));
  ASSERT_TRUE(a.Send(0, std::string("cut\0after", 9)));
  for (TClient* c : {&a, &b}) {
    EXPECT_TRUE(c->WaitLog("%s%n%d%x"));
    EXPECT_TRUE(c->WaitLog("no-nul%s"));
    EXPECT_TRUE(c->WaitLog("cut"));
    EXPECT_EQ(c->Logs.back(), "cut");
  }
  // A client's status message and ids above 4 are only logged, or nothing.
  ASSERT_TRUE(a.Send(7, R"({"cmd": 8})"));
  ASSERT_TRUE(a.Send(4, R"({"sw_ver": "9.9.9", "sw_id": 1})"));
  EXPECT_TRUE(b.WaitLog("*** MSG_SESSION_STATUS '9.9.9'"));

  // The service manager's STOP: the engine's shut-down lines and "Bye!" reach
  // every client; the runner saw the stop sequence; exit code 0.
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  for (TClient* c : {&a, &b}) {
    EXPECT_TRUE(c->WaitLog("SNMP trap receiver#0 stopped"));
    EXPECT_TRUE(c->WaitLog("SNMP trap receiver#1 stopped"));
    EXPECT_TRUE(c->WaitLog("Bye!"));
    EXPECT_TRUE(c->WaitClosed());
  }
  std::string runner = G.RunnerOutput();
  // Only the running state carries the receiver count.
  ExpectInOrder(runner, {"STATUS=Start pending\n", "READY=1 STATUS=Running, 2 of 2 trap receivers\n",
                         "STOPPING=1 STATUS=Stop pending\n", "STOPPING=1 STATUS=Stop pending\n",
                         "STATUS=Stopped\n"});
  ExpectInOrder(G.Log(), {"Start [1.0.0]", "Creating OrvCTRL TCP server...",
                          "* CONNECT: " + Url(a), "%s%n%d%x", "SNMP trap receiver#1 stopped",
                          "Bye!"});
  EXPECT_THAT(G.Log(), Not(HasSubstr("\"cmd\": 8")));
  ExpectLogFileForm(G.Log());
}

// Subscriptions, trap delivery of the three kinds, virtual modules, MIB files
// loaded by path, and stopping and restarting the receivers.
TEST_F(GatewayE2E, TrapsReachTheirSubscribers) {
  StartService();
  TClient a, b;
  Connect(a);
  Connect(b);

  // A community and an SNMPv3 user in one command, in index order.
  ASSERT_TRUE(a.Command(R"({"cmd": 5, "user": [{"community": "public"}, {"name": ")" + kUser +
                        R"(", "mac": ")" + kMac +
                        R"(", "auth_type": 2, "auth_pass": "authpass123", "priv_type": 2,)"
                        R"( "priv_pass": "privpass123"}]})"));
  EXPECT_TRUE(a.WaitLog("OrvCTRL session '" + Url(a) + "' assigned to SNMP community 'public' [CREATE]"));
  EXPECT_TRUE(a.WaitLog("OrvCTRL session '" + Url(a) + "' assigned to SNMP user '" + kUser + ":" +
                        kMac + "' [CREATE]"));
  ASSERT_TRUE(b.Command(R"({"cmd": 5, "user": [{"community": "other"}]})"));
  EXPECT_TRUE(b.WaitLog("assigned to SNMP community 'other' [CREATE]"));
  ASSERT_TRUE(b.Command(R"({"cmd": 7, "user": [{"community": "nosuch"}]})"));
  EXPECT_TRUE(b.WaitLog("WARNING: SNMP community 'nosuch' could not remove (Not found)"));

  // SNMPv1 generic trap (linkDown).
  V1Trap("public", ".1.3.6.1.4.1.32473", 2, 0,
         {".1.3.6.1.2.1.2.2.1.1.2", "i", "2", ".1.3.6.1.2.1.2.2.1.7.2", "i", "1"});
  std::string trap = a.NextCommand();
  EXPECT_THAT(trap, HasSubstr(R"({"cmd": 1, "trap": [{"name": "linkDown", "oid": ".1.3.6.1.6.3.1.1.5.3", "src": {"enterprise": ".1.3.6.1.4.1.32473", "ip": "127.0.0.1", "mib": "SNMPv2-MIB", "oid": ".1.3.6.1.6.3.1.1.5", "port": )"));
  EXPECT_THAT(trap, HasSubstr(R"({"i": 2, "name": "IF-MIB::ifIndex.2", "oid": ".1.3.6.1.2.1.2.2.1.1.2"})"));
  EXPECT_THAT(trap, HasSubstr(R"({"i": 1, "name": "IF-MIB::ifAdminStatus.2", "oid": ".1.3.6.1.2.1.2.2.1.7.2", "s": "up"})"));
  EXPECT_THAT(trap, HasSubstr(R"("version": 1}]})"));

  // SNMPv1 enterprise-specific trap of the fixture module.
  V1Trap("public", ".1.3.6.1.4.1.40913.2", 6, 1,
         {".1.3.6.1.4.1.40913.1.1.1", "i", "7", ".1.3.6.1.4.1.40913.1.1.2", "s", "alarm text"});
  trap = a.NextCommand();
  EXPECT_THAT(trap, HasSubstr(R"("name": "orvTestV1Alarm", "oid": ".1.3.6.1.4.1.40913.2.0.1")"));
  EXPECT_THAT(trap, HasSubstr(R"("mib": "ORVANE-TEST-MIB", "oid": ".1.3.6.1.4.1.40913.2.0")"));
  EXPECT_THAT(trap, HasSubstr(R"("s": "alarm text")"));

  // SNMPv3 authPriv notification (linkUp) of the subscribed user.
  ASSERT_TRUE(G.SendTrap({"-v", "3", "-e", kEngineID, "-u", kUser, "-l", "authPriv", "-a", "SHA",
                          "-A", "authpass123", "-x", "AES", "-X", "privpass123", "127.0.0.1:162",
                          "", ".1.3.6.1.6.3.1.1.5.4", ".1.3.6.1.2.1.2.2.1.1.3", "i", "3"}));
  trap = a.NextCommand();
  EXPECT_THAT(trap, HasSubstr(R"({"cmd": 1, "trap": [{"name": "linkUp", "oid": ".1.3.6.1.6.3.1.1.5.4")"));
  EXPECT_THAT(trap, HasSubstr(R"({"i": 3, "name": "IF-MIB::ifIndex.3", "oid": ".1.3.6.1.2.1.2.2.1.1.3"})"));
  EXPECT_THAT(trap, HasSubstr(R"("version": 3}]})"));

  // A trap of another community reaches only its own subscriber: b's first
  // decoded trap is this one, none of the traps above.
  V1Trap("other", ".1.3.6.1.4.1.32473.5", 0, 0);
  EXPECT_THAT(b.NextCommand(), HasSubstr(R"("name": "coldStart")"));

  // A trap only a virtual module knows.
  ASSERT_TRUE(a.Command(R"({"cmd": 12, "vmodule": [{"oid": ".1.3.6.1.4.1.32473.99", "name": "E2E-VIRTUAL", "vtrap": [{"oid": ".1.3.6.1.4.1.32473.99.5", "name": "e2eVirtualEvent"}]}]})"));
  EXPECT_TRUE(a.WaitLog("MIB module 'E2E-VIRTUAL-VMIB(.1.3.6.1.4.1.32473.99)' was loaded (1 traps) [VIRTUAL]"));
  V1Trap("public", ".1.3.6.1.4.1.32473.99", 6, 5);
  EXPECT_THAT(a.NextCommand(), HasSubstr(R"("name": "e2eVirtualEvent", "oid": ".1.3.6.1.4.1.32473.99.5", "src": {"enterprise": ".1.3.6.1.4.1.32473.99", "ip": "127.0.0.1", "mib": "E2E-VIRTUAL-VMIB")"));

  // A MIB file loaded by path, then a trap of that file.
  ASSERT_TRUE(a.Command(R"({"cmd": 10, "mib": [{"path": ")" ORV_SOURCE_DIR
                        R"(/tests/e2e/mibs/ORV-E2E-LOAD-MIB.txt"}]})"));
  EXPECT_TRUE(a.WaitLog("ORV-E2E-LOAD-MIB"));
  V1Trap("public", ".1.3.6.1.4.1.32473.77.0", 6, 1);
  EXPECT_THAT(a.NextCommand(), HasSubstr(R"("name": "orvE2eLoadEvent", "oid": ".1.3.6.1.4.1.32473.77.0.1")"));

  // Stopped receivers deliver nothing; restarted ones deliver again.
  ASSERT_TRUE(a.Command(R"({"cmd": 4})"));
  EXPECT_TRUE(a.WaitLog("SNMP trap receiver#1 stopped"));
  V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, {".1.3.6.1.2.1.1.5.0", "s", "while-stopped"});
  ASSERT_TRUE(a.Command(R"({"cmd": 3})"));
  EXPECT_TRUE(a.WaitLog("SNMP trap receiver#1 successfuly started"));
  V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, {".1.3.6.1.2.1.1.5.0", "s", "after-restart"});
  trap = a.NextCommand();
  EXPECT_THAT(trap, HasSubstr("after-restart"));
  EXPECT_THAT(trap, Not(HasSubstr("while-stopped")));

  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// A client's id 2, a peer close and a CRC error each end that client's
// subscriptions; only the peer close and the CRC error end the connection.
TEST_F(GatewayE2E, SessionEndsDropSubscriptions) {
  StartService();
  TClient watcher, a, b, c;
  Connect(watcher);
  Connect(a);
  Connect(b);
  Connect(c);
  for (TClient* x : {&a, &b, &c}) {
    ASSERT_TRUE(x->Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
    EXPECT_TRUE(watcher.WaitLog("OrvCTRL session '" + Url(*x) + "' assigned to SNMP community 'public'"));
  }

  // Id 2 from a client: its subscriptions go, its connection stays.
  ASSERT_TRUE(a.Send(2, ""));
  EXPECT_TRUE(watcher.WaitLog("* DONE:  => (0) "));
  EXPECT_TRUE(watcher.WaitLog("OrvCTRL session '" + Url(a) + "' removed from SNMP community 'public'"));
  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  EXPECT_EQ(a.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");

  // The peer closes.
  b.Shutdown();
  EXPECT_TRUE(watcher.WaitLog("* DONE: " + Url(b) + " => (1) Connection closed by remote host"));
  EXPECT_TRUE(watcher.WaitLog("OrvCTRL session '" + Url(b) + "' removed from SNMP community 'public'"));
  EXPECT_TRUE(b.WaitClosed());

  // A frame with a broken CRC.
  std::string bad = orvtest::EncodeMessage(3, R"({"cmd": 8})");
  bad.back() ^= 0x55;
  ASSERT_TRUE(c.SendRaw(bad));
  EXPECT_TRUE(watcher.WaitLog("* DONE: " + Url(c) + " => (0) Connection closed"));
  EXPECT_TRUE(watcher.WaitLog("OrvCTRL session '" + Url(c) + "' removed from SNMP community 'public'"));
  EXPECT_TRUE(watcher.WaitLog("SNMP community 'public' removed"));
  EXPECT_TRUE(c.WaitClosed());

  // No subscriber is left: the trap is only warned about, and a still holds
  // no subscription (its next command frame is the reply, not a trap).
  V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0);
  EXPECT_TRUE(watcher.WaitLog("WARNING: Ignore recieved SNMPv1 trap [-1002]: Community 'public' not registered"));
  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  EXPECT_EQ(a.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");

  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// Started without a service manager: start-up and at once shut-down, exit 0,
// the log file and the library's folder beside the program, also when the
// program is named by a relative path that leads out of its dotted folder.
TEST_F(GatewayE2E, StartWithoutServiceManager) {
  ASSERT_NE(fs::path(G.Dir).filename().string().find('.'), std::string::npos);
  const std::string elsewhere = G.Dir + "/elsewhere";
  fs::create_directory(elsewhere);
  EXPECT_EQ(G.RunStandalone({"../../" + fs::path(G.Dir).filename().string() + "/orvtrap"}, elsewhere), 0)
      << G.RunnerOutput();
  EXPECT_TRUE(fs::exists(G.Dir + "/net-snmp/orvtrap.conf"));  // written at shut-down
  std::string log = G.Log();
  ExpectInOrder(log, {"Start [1.0.0]", "MIB module 'ORVANE-TEST-MIB", "Creating OrvCTRL TCP server...",
                      "Starting SNMP trap receiver#0... 0.0.0.0:162",
                      "SNMP trap receiver#0 successfuly started",
                      "Starting SNMP trap receiver#1... :::162",
                      "SNMP trap receiver#1 successfuly started", "SNMP trap receiver#0 stopped",
                      "SNMP trap receiver#1 stopped", "Bye!"});
  ExpectLogFileForm(log);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // The same lines on standard output, without the time stamp.
  ExpectInOrder(G.RunnerOutput(), {"Start [1.0.0]\n", "Bye!\n"});
}

// Started by its bare name through a symbolic link on PATH, from another
// folder: the program still finds mibs/ beside itself (the fixture module is
// loaded) and writes its log and net-snmp/ there, nowhere else.
TEST_F(GatewayE2E, FindsItsFolderWhenStartedThroughPath) {
  const std::string onPath = G.Dir + "/onpath", elsewhere = G.Dir + "/elsewhere";
  fs::create_directory(onPath);
  fs::create_directory(elsewhere);
  fs::create_symlink(G.Program, onPath + "/orvtrap");
  const std::string path = onPath + ":/usr/bin:/bin";
  EXPECT_EQ(G.RunStandalone({"/bin/sh", "-c", "exec orvtrap"}, elsewhere, {{"PATH", path.c_str()}}), 0)
      << G.RunnerOutput();
  ExpectInOrder(G.Log(), {"Start [1.0.0]", "MIB module 'ORVANE-TEST-MIB", "Bye!"});
  EXPECT_THAT(G.Log(), Not(HasSubstr("WARNING: MIB folder")));
  EXPECT_TRUE(fs::exists(G.Dir + "/net-snmp/orvtrap.conf"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(std::distance(fs::directory_iterator(onPath), fs::directory_iterator()), 1);
}

// No mibs folder: one warning naming the folder searched, and the start goes
// on. A log file that cannot be written: one line on standard error naming
// it, while the lines still reach standard output.
TEST_F(GatewayE2E, MissingMibFolderAndUnwritableLog) {
  fs::remove_all(G.Dir + "/mibs");
  fs::create_directory(G.Dir + "/orvtrap.log");  // a folder where the file should be
  EXPECT_EQ(G.RunStandalone(), 0) << G.RunnerOutput();
  const std::string out = G.RunnerOutput();
  const std::string warning = "WARNING: MIB folder '" + G.Dir + "/mibs' could not be read (No such file or directory)\n";
  const std::string logLine = "Log file '" + G.Dir + "/orvtrap.log' cannot be written: Is a directory\n";
  ExpectInOrder(out, {"Start [1.0.0]\n", warning, "Creating OrvCTRL TCP server...\n", "Bye!\n"});
  EXPECT_EQ(Count(out, warning), 1u) << out;
  EXPECT_EQ(Count(out, logLine), 1u) << out;
}

// SIGINT only ends one pass of the event loop, and SIGHUP (a hang-up, or a
// log rotation's habit) is ignored: the program runs on, serves its clients,
// delivers traps and logs nothing about either.
TEST_F(GatewayE2E, SigIntAndSigHupLeaveTheServiceRunning) {
  StartService();
  TClient a;
  Connect(a);
  const pid_t program = G.ProgramPid();
  ASSERT_GT(program, 0) << G.RunnerOutput();
  // The client has its CONNECT line before the pass that sent it writes the file.
  ASSERT_TRUE(G.WaitLog("* CONNECT: " + Url(a))) << G.Log();
  const std::string before = G.Log();
  for (int sig : {SIGINT, SIGHUP, SIGINT, SIGHUP, SIGHUP}) ASSERT_EQ(kill(program, sig), 0);

  ASSERT_TRUE(a.Command(R"({"cmd": 8})"));
  EXPECT_EQ(a.NextCommand(), R"({"cmd": 8, "options": {"debug": 0}})");
  EXPECT_EQ(G.Log(), before);
  ASSERT_TRUE(a.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  EXPECT_TRUE(a.WaitLog("assigned to SNMP community 'public' [CREATE]"));
  V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0);
  EXPECT_THAT(a.NextCommand(), HasSubstr(R"("name": "coldStart")"));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  EXPECT_THAT(G.Log(), HasSubstr("Bye!"));
}

// Port 1242 held by another socket: the service cannot serve, so it says why,
// never reports READY=1 and ends with a non-zero exit code after an orderly
// shut-down; its trap receivers never open.
TEST_F(GatewayE2E, BusyControlPortFailsTheStart) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(1242);
  ASSERT_EQ(bind(holder, (sockaddr*)&addr, sizeof(addr)), 0);
  ASSERT_EQ(listen(holder, 1), 0);

  EXPECT_FALSE(G.StartService());
  EXPECT_EQ(G.ExitCode, 1) << G.RunnerOutput();
  const std::string runner = G.RunnerOutput();
  EXPECT_THAT(runner, Not(HasSubstr("READY=1")));
  EXPECT_THAT(runner, HasSubstr("exited with code 1"));
  ExpectInOrder(G.Log(), {"Creating OrvCTRL TCP server...",
                          "ERROR: OrvCTRL TCP server could not listen on TCP port 1242 (Address already in use)",
                          "Bye!"});
  EXPECT_THAT(G.Log(), Not(HasSubstr("Starting SNMP trap receiver")));
  close(holder);
}

// Both trap receivers failing leave a running service whose status says so;
// the status follows the receivers that clients start and stop later.
TEST_F(GatewayE2E, StatusCountsTheRunningReceivers) {
  int v4 = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);  // not inherited by the gateway
  sockaddr_in a4{};
  a4.sin_family = AF_INET;
  a4.sin_port = htons(162);
  ASSERT_EQ(bind(v4, (sockaddr*)&a4, sizeof(a4)), 0);
  int v6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ASSERT_EQ(setsockopt(v6, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on), 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(162);
  ASSERT_EQ(bind(v6, (sockaddr*)&a6, sizeof(a6)), 0);

  StartService();
  EXPECT_THAT(G.RunnerOutput(), HasSubstr("service-runner: READY=1 STATUS=Running, 0 of 2 trap receivers\n"));
  EXPECT_EQ(Count(G.Log(), "ERROR: Net-SNMP transport could not open (No permitions or UDP port 162 is in use)"), 2u);
  TClient c;
  Connect(c);
  close(v4);
  close(v6);
  ASSERT_TRUE(c.Command(R"({"cmd": 3})"));
  EXPECT_TRUE(c.WaitLog("SNMP trap receiver#1 successfuly started"));
  EXPECT_TRUE(WaitRunner("service-runner: STATUS=Running, 2 of 2 trap receivers\n"));
  ASSERT_TRUE(c.Command(R"({"cmd": 4})"));
  EXPECT_TRUE(c.WaitLog("SNMP trap receiver#1 stopped"));
  EXPECT_TRUE(WaitRunner("service-runner: STATUS=Running, 0 of 2 trap receivers\n"));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
}

// cmake --install into a prefix of its own gives a tree that runs under its
// runner, with the log and net-snmp/ in its bin folder and a unit whose
// paths name that prefix.
TEST_F(GatewayE2E, InstalledTreeRunsUnderTheRunner) {
  const std::string prefix = G.Dir + "/prefix";
  const pid_t install = orvtest::Spawn({ORV_CMAKE_COMMAND, "--install", ORV_BINARY_DIR, "--prefix", prefix}, G.Dir,
                                       G.Dir + "/install.out", G.Dir + "/install.out");
  ASSERT_EQ(orvtest::WaitChild(install, 120000), 0) << e2e::ReadFile(G.Dir + "/install.out");
  const std::string unit = e2e::ReadFile(prefix + "/lib/systemd/system/orvtrap.service");
  EXPECT_THAT(unit, HasSubstr("\nExecStart=" + prefix + "/bin/orvtrap\n"));
  EXPECT_THAT(unit, HasSubstr("\nReadWritePaths=" + prefix + "/bin\n"));
  EXPECT_THAT(unit, Not(HasSubstr("@ORV_")));

  G.Program = prefix + "/bin/orvtrap";
  G.Runner = prefix + "/bin/service-runner";
  StartService();
  EXPECT_THAT(G.RunnerOutput(), HasSubstr("READY=1 STATUS=Running, 2 of 2 trap receivers\n"));
  TClient a;
  Connect(a);
  ASSERT_TRUE(a.Command(R"({"cmd": 5, "user": [{"community": "public"}]})"));
  EXPECT_TRUE(a.WaitLog("assigned to SNMP community 'public' [CREATE]"));
  V1Trap("public", ".1.3.6.1.4.1.32473", 2, 0, {".1.3.6.1.2.1.2.2.1.1.2", "i", "2"});
  EXPECT_THAT(a.NextCommand(), HasSubstr(R"({"i": 2, "name": "IF-MIB::ifIndex.2")"));
  EXPECT_EQ(G.Stop(), 0) << G.RunnerOutput();
  ExpectInOrder(G.Log(), {"Start [1.0.0]", "MIB module 'SNMPv2-MIB(.1.3.6.1.6.3.1.1.5)' was loaded", "Bye!"});
  EXPECT_TRUE(fs::exists(prefix + "/bin/net-snmp/orvtrap.conf"));
}

}  // namespace
