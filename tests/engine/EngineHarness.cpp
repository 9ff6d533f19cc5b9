/*
 * Implements the engine test fixture. SetUp builds a MIB folder and library settings in the test's
 * temporary folder, then creates the libevent base, the engine and a control server on an
 * ephemeral port. It starts the engine's receivers on a UDP port free on both IPv4 and IPv6, and
 * TearDown undoes this in reverse. All waiting pumps the event loop on the test thread, so
 * WaitLog, Command and Subscribe re-read the log file between pumps, and SnmpTool runs the agent's
 * tool on a helper thread while pumping goes on.
 */
#include "EngineHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "Files.h"
#include "LogFile.h"
#include "Pump.h"
#include "SnmpSettings.h"
#include "MessageCallback.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Session2/Session2.h"
#include "orvctrl/Utils.h"

namespace fs = std::filesystem;

namespace orvtest {

namespace {

// The control server with its listening port readable.
class TPortServer : public orvctrl::TServer {
 public:
  using TServer::TServer;
  // Reads the bound port back from the listening socket, which makes the port chosen by Listen(0)
  // visible; gives 0 when the socket is not open or getsockname fails.
  int Port() const {
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (FSock <= 0 || getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }
};

// Binds a throwaway UDP socket on the any address of AFamily and closes it again, giving the port
// or -1 on failure. For IPv4 the port is read back, so APort 0 yields the kernel's choice; for
// IPv6 the port is only tried, and APort itself is returned on success.
int BoundPort(int AFamily, int APort) {
  int s = socket(AFamily, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  int port = -1;
  if (AFamily == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(APort);
    socklen_t len = sizeof(a);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  } else {
    int one = 1;
    // V6ONLY keeps the IPv6 bind to the IPv6 side alone, so the IPv4 port taken a moment earlier
    // cannot clash with it.
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(APort);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) port = APort;
  }
  close(s);
  return port;
}

}  // namespace

// Takes an ephemeral IPv4 port and keeps it only if the same number also binds on IPv6, for up to
// 50 tries; 0 when none fits. Both sockets are closed before returning, so the port is free only
// as far as nothing takes it before Start.
int FreeUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = BoundPort(AF_INET, 0);
    if (port > 0 && BoundPort(AF_INET6, port) == port) return port;
  }
  return 0;
}

void EngineTest::SetUp() {
  fs::create_directories(Dir + "/net-snmp");
  // A count of zero means no standard MIB files were found to copy.
  ASSERT_GT(AddFiles(StandardMibs(), Dir + "/mibs"), 0u) << "build the mibs target first";
  fs::create_symlink(FixtureMibs() + "/ORVANE-TEST-MIB.txt", Dir + "/mibs/ORVANE-TEST-MIB.txt");

  // The library reads configuration only from the test's own folder.
  UseSnmpSettings(Dir);
  orvctrl::WorkingDir = Dir + "/";
  orvctrl::DebugFilename = Dir + "/orvtrap.log";
  orvctrl::DebugEnable = 0;

  Base = event_base_new();
  ASSERT_NE(Base, nullptr);
  orvtcp2::TSession::DefaultRawTimeout = -1;
  orvtcp2::TSession::Init(Base);

  Engine = new TSnmp(Base);
  auto* srv = new TPortServer(Base, MessageCallback, Engine);
  Srv = srv;
  orvctrl::Server = srv;
  // Port 0 asks for an ephemeral port, which Port() reads back next.
  ASSERT_EQ(srv->Listen(0), 0);
  ControlPort = srv->Port();

  TrapPort = FreeUdpPort();
  ASSERT_GT(TrapPort, 0);
  ASSERT_EQ(Engine->Start(TrapPort), 0);
  ASSERT_TRUE(TSnmpProbe::Receiver(Engine, 0).RcvTrapEvent != nullptr);
  ASSERT_TRUE(TSnmpProbe::Receiver(Engine, 1).RcvTrapEvent != nullptr);
}

void EngineTest::TearDown() {
  if (Srv) {
    Srv->Close();
    // The predicate never holds, so this pumps for the whole 50 ms, letting close events run
    // before the engine and server are deleted.
    PumpUntil([] { return false; }, 50);
  }
  delete Engine;
  Engine = nullptr;
  // Cleared before the delete so the global never points at a freed server.
  orvctrl::Server = nullptr;
  delete Srv;
  Srv = nullptr;
  orvtcp2::TSession::Cleanup();
  if (Base) event_base_free(Base);
  orvctrl::DebugFilename.clear();
}

// One pass over ready events; returns without waiting when none are ready.
void EngineTest::Pump() { event_base_loop(Base, EVLOOP_NONBLOCK); }

bool EngineTest::PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs) {
  return orvtest::PumpUntil(Base, ADone, ATimeoutMs);
}

std::vector<std::string> EngineTest::Log() const { return LogLines(Dir + "/orvtrap.log"); }

size_t EngineTest::CountLog(const std::string& AText) const {
  size_t n = 0;
  // Only exact whole-line matches count.
  for (const std::string& l : Log()) n += l == AText;
  return n;
}

size_t EngineTest::CountLogAround(const std::string& AHead, const std::string& ATail) const {
  size_t n = 0;
  for (const std::string& l : Log())
    n += l.size() >= AHead.size() + ATail.size() && l.compare(0, AHead.size(), AHead) == 0 &&
         l.compare(l.size() - ATail.size(), ATail.size(), ATail) == 0;
  return n;
}

bool EngineTest::WaitLog(const std::string& AText, size_t ACount, int ATimeoutMs) {
  return PumpUntil([&] { return CountLog(AText) >= ACount; }, ATimeoutMs);
}

std::unique_ptr<FrameClient> EngineTest::Client() {
  // The client pumps this loop while it waits, so the server side on this same thread keeps
  // answering.
  auto c = std::make_unique<FrameClient>([this] { Pump(); });
  EXPECT_TRUE(c->Connect("127.0.0.1", ControlPort));
  const std::string connect = "* CONNECT: raw://127.0.0.1:" + std::to_string(c->LocalPort());
  TFrame f;
  // the connect line, then the status message
  EXPECT_TRUE(c->ReadFrame(&f, 2000));
  // The connect line arrives with a trailing NUL byte.
  EXPECT_EQ(connect + std::string(1, '\0'), f.Body);
  EXPECT_TRUE(c->ReadFrame(&f, 2000));
  EXPECT_EQ(orvctrl::MSG_SESSION_STATUS, f.ID);
  return c;
}

void EngineTest::Command(FrameClient& AClient, const std::string& AJson,
                         const std::string& AExpect) {
  // Counted before sending, so an earlier identical line cannot satisfy the wait.
  size_t before = CountLog(AExpect);
  ASSERT_TRUE(AClient.SendMessage(orvctrl::MSG_COMMAND, AJson));
  ASSERT_TRUE(WaitLog(AExpect, before + 1)) << AExpect;
}

void EngineTest::Subscribe(FrameClient& AClient, const std::string& ACommunity) {
  const std::string url = "raw://127.0.0.1:" + std::to_string(AClient.LocalPort());
  const std::string line = "OrvCTRL session '" + url + "' assigned to SNMP community '" +
                           ACommunity + "'";
  // Both forms count: the line may end with " [CREATE]" or not, and only a rise over the earlier
  // total ends the wait.
  size_t before = CountLog(line) + CountLog(line + " [CREATE]");
  // ACommunity goes into the JSON as it is, so callers pass text already escaped for JSON.
  ASSERT_TRUE(AClient.SendMessage(orvctrl::MSG_COMMAND,
                                  "{\"cmd\": 5, \"user\": [{\"community\": \"" + ACommunity +
                                      "\"}]}"));
  ASSERT_TRUE(PumpUntil(
      [&] { return CountLog(line) + CountLog(line + " [CREATE]") > before; }, 5000));
}

std::string EngineTest::NextTrap(FrameClient& AClient, int ATimeoutMs) {
  std::string body;
  // Reads with 50 ms waits and keeps only MSG_COMMAND frames; other frames are dropped. An empty
  // body also keeps it waiting, and a timeout returns empty.
  orvtest::WaitUntil(
      [&] {
        TFrame f;
        if (AClient.ReadFrame(&f, 50) && f.ID == orvctrl::MSG_COMMAND) body = f.Body;
        return !body.empty();
      },
      ATimeoutMs, std::chrono::microseconds(0));
  return body;
}

::testing::AssertionResult EngineTest::NoTrapBeforeTrap(FrameClient& AClient,
                                                        const std::string& AOptions,
                                                        const std::string& AHost) {
  const std::string mark = NextMark();
  // A coldStart whose one binding carries the marker: SNMPv1 names it by its
  // generic trap number, SNMPv3 by its trap OID.
  const std::string fields = AOptions.find("-v 3") == 0 ? "0 .1.3.6.1.6.3.1.1.5.1"
                                                        : ".1.3.6.1.4.1.32473 192.0.2.250 0 0 ''";
  TToolRun run = SnmpTool("snmptrap", AOptions + " -- " + fields + " .1.3.6.1.2.1.1.5.0 s " + mark,
                          AHost);
  // A failed send means no marker can come, so the check stops here.
  if (run.Code != 0) return ::testing::AssertionFailure() << "the marker trap failed: " << run.Out;
  return NoTrapBefore(AClient, mark);
}

::testing::AssertionResult EngineTest::NoTrapBeforeLine(FrameClient& AClient) {
  const std::string mark = NextMark();
  // Logged at level 1, the mark reaches the client as a MSG_LOG frame whose body is the text plus
  // a NUL, which NoTrapBefore matches.
  orvctrl::Debug(1, "%s", mark.c_str());
  return NoTrapBefore(AClient, mark);
}

::testing::AssertionResult EngineTest::NoTrapBefore(FrameClient& AClient,
                                                    const std::string& AMark) {
  const std::string value = "\"s\": \"" + AMark + "\"";
  const std::string line = AMark + std::string(1, '\0');
  std::vector<TFrame> before;
  if (!AClient.ReadUntil(
          [&](const TFrame& f) {
            return (f.ID == orvctrl::MSG_COMMAND && f.Body.find(value) != std::string::npos) ||
                   (f.ID == orvctrl::MSG_LOG && f.Body == line);
          },
          &before))
    return ::testing::AssertionFailure() << "the marker '" << AMark << "' never came";
  // Log frames before the marker are allowed; any MSG_COMMAND among them is a decoded trap.
  for (const TFrame& f : before)
    if (f.ID == orvctrl::MSG_COMMAND)
      return ::testing::AssertionFailure() << "a decoded trap came before the marker: " << f.Body;
  return ::testing::AssertionSuccess();
}

void EngineTest::SnmpTrap(const std::string& AArgs, const std::string& AHost) {
  TToolRun run = SnmpTool("snmptrap", AArgs, AHost);
  ASSERT_EQ(0, run.Code) << run.Out;
}

EngineTest::TToolRun EngineTest::SnmpTool(const std::string& ATool, const std::string& AArgs,
                                          const std::string& AHost) {
  // AArgs is "<options> -- <trap fields and bindings>".
  const size_t split = AArgs.find(" -- ");
  const std::string options = AArgs.substr(0, split);
  // Without " -- ", the whole string is options and rest is empty.
  const std::string rest = split == std::string::npos ? "" : AArgs.substr(split + 4);
  // A host with a colon gets the IPv6 form: "::1" becomes "udp6:[::1]:" followed by TrapPort.
  const std::string target =
      (AHost.find(':') != std::string::npos ? "udp6:[" + AHost + "]" : AHost) + ":" +
      std::to_string(TrapPort);
  std::vector<std::string> args = ShellWords(options);
  args.push_back(target);
  for (const std::string& word : ShellWords(rest)) args.push_back(word);
  // A tool that waits for an answer must not hold the loop that would give it.
  TSnmpAgent::TRun tool;
  std::atomic<bool> done{false};
  // The tool runs on a helper thread because it may wait for a reply that the engine sends only
  // while this thread pumps.
  std::thread runner([&] {
    tool = Agent.Run(ATool, args);
    done = true;
  });
  // Pumping stops after 60 s at most, but join still waits for the tool, so its result is complete
  // when read.
  PumpUntil([&] { return done.load(); }, 60000);
  runner.join();
  TToolRun run;
  run.Code = tool.Code;
  run.Out = tool.Command + "\n" + tool.Out;
  return run;
}

void EngineTest::SubscribeUser(FrameClient& AClient, const std::string& AName,
                               const std::string& AMAC, int AAuth, const std::string& AAuthPass,
                               int APriv, const std::string& APrivPass) {
  // Names and pass phrases go into the JSON unescaped; the awaited line names the user as
  // name:mac.
  Command(AClient,
          "{\"cmd\": 5, \"user\": [{\"name\": \"" + AName + "\", \"mac\": \"" + AMAC +
              "\", \"auth_type\": " + std::to_string(AAuth) + ", \"auth_pass\": \"" +
              AAuthPass + "\", \"priv_type\": " + std::to_string(APriv) +
              ", \"priv_pass\": \"" + APrivPass + "\"}]}",
          "OrvCTRL session 'raw://127.0.0.1:" + std::to_string(AClient.LocalPort()) +
              "' assigned to SNMP user '" + AName + ":" + AMAC + "' [CREATE]");
}

int EngineTest::SourcePort(const std::string& ABody) {
  size_t p = ABody.find("\"port\": ");
  // Skips the 8 characters of "\"port\": " and reads the digits after the first "port" field of
  // ABody; -1 when there is none.
  return p == std::string::npos ? -1 : atoi(ABody.c_str() + p + 8);
}

}  // namespace orvtest
