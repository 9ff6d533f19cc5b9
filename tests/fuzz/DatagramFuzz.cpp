// Whole SNMP datagrams through the SNMP library into the trap engine's
// routing and rendering, in-process: a transport of our own hands the input
// to the library as one received UDP datagram on the engine's receiver, whose
// read pass parses it and calls the engine's hooks. The engine runs on a real
// catalogue (standard modules and the test enterprise module) with a control
// session subscribed to the community "public" and to three SNMPv3 users
// (no authentication; MD5; SHA with AES). Everything the session receives
// must be sound frames, and every decoded trap strict JSON that parses back.
// ORV_FUZZ_VERBOSE=1 keeps the engine's log and the library's messages, for
// reading what a reproducer does.
#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "FuzzCommon.h"
#include "Files.h"
#include "Frame.h"
#include "SnmpSettings.h"
#include "Snmp.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Session2/Session2.h"
#include "StrictJson.h"
#include "orvctrl/Utils.h"
#include "share/Control/Commands.h"

namespace fs = std::filesystem;

// White-box access to the engine (Snmp.h befriends it).
struct TSnmpProbe {
  static TSnmp::TReceiver& Receiver(TSnmp* AEngine) { return AEngine->FReceivers[0]; }
  static TSnmp::TModules* Modules(TSnmp* AEngine) { return AEngine->FModules; }
  typedef int (*TPostParse)(snmp_session*, snmp_pdu*, int);
  static snmp_callback InputCallback() { return &TSnmp::SnmpInputCallback; }
  static TPostParse PostParse() { return &TSnmp::PostParseCallback; }
  static void ReadPass(TSnmp* AEngine) {
    AEngine->RcvTrapHandler(AEngine->FReceivers[0].Transport->sock, EV_READ);
  }
};

namespace {

// The agent of every datagram, as the transport reports it.
const char* const kAgentIp = "192.0.2.7";
const int kAgentPort = 49152;
const char* const kAgentMac = "00:11:22:33:44:55";

struct TState {
  std::unique_ptr<orvtest::TTempDir> Folder;
  std::string Dir;
  event_base* Base = nullptr;
  TSnmp* Engine = nullptr;
  orvctrl::TServer* Server = nullptr;
  orvctrl::TSession* Session = nullptr;
  int Peer = -1;                 // the client's end of the session's socket pair
  const uint8_t* Pending = nullptr;  // the datagram the next receive returns
  size_t PendingLen = 0;
};
TState S;

// The transport's receive: the pending datagram once, then "would block".
int Recv(netsnmp_transport*, void* ABuf, int ASize, void** AOpaque, int* AOpaqueLen) {
  if (!S.Pending) {
    errno = EAGAIN;
    return -1;
  }
  size_t n = S.PendingLen < static_cast<size_t>(ASize) ? S.PendingLen : ASize;
  std::memcpy(ABuf, S.Pending, n);
  S.Pending = nullptr;
  auto* addr = static_cast<netsnmp_indexed_addr_pair*>(calloc(1, sizeof(netsnmp_indexed_addr_pair)));
  FUZZ_CHECK(addr != nullptr);
  auto* from = reinterpret_cast<sockaddr_in*>(&addr->remote_addr);
  from->sin_family = AF_INET;
  from->sin_port = htons(kAgentPort);
  inet_pton(AF_INET, kAgentIp, &from->sin_addr);
  auto* to = reinterpret_cast<sockaddr_in*>(&addr->local_addr);
  to->sin_family = AF_INET;
  to->sin_port = htons(162);
  *AOpaque = addr;
  *AOpaqueLen = sizeof(*addr);
  return static_cast<int>(n);
}

// Whatever the library answers (SNMPv3 reports) goes nowhere.
int Send(netsnmp_transport*, const void*, int ASize, void**, int*) { return ASize; }

int CloseTransport(netsnmp_transport* ATransport) {
  if (ATransport->sock >= 0) close(ATransport->sock);
  ATransport->sock = -1;
  return 0;
}

// A UDP server transport without a socket: its descriptor is /dev/null,
// which the read pass finds readable and never reads itself.
netsnmp_transport* NewTransport() {
  auto* t = static_cast<netsnmp_transport*>(calloc(1, sizeof(netsnmp_transport)));
  FUZZ_CHECK(t != nullptr);
  t->domain = netsnmpUDPDomain;
  t->domain_length = netsnmpUDPDomain_len;
  t->sock = open("/dev/null", O_RDONLY);
  FUZZ_CHECK(t->sock >= 0);
  t->msgMaxSize = SNMP_MAX_PACKET_LEN;
  t->f_recv = Recv;
  t->f_send = Send;
  t->f_close = CloseTransport;
  t->f_fmtaddr = netsnmp_udp_fmtaddr;
  return t;
}


void TearDown() {
  orvctrl::Server = nullptr;
  TSnmp::TReceiver& r = TSnmpProbe::Receiver(S.Engine);
  snmp_close(r.SnmpSess);  // closes and frees the transport too
  r.SnmpSess = nullptr;
  r.Transport = nullptr;
  delete S.Engine;
  S.Engine = nullptr;
  S.Folder.reset();
}

// The engine on a folder of its own, its receiver, the session and the subscriptions.
void SetUp() {
  if (!getenv("ORV_FUZZ_VERBOSE")) {  // the log goes to standard output too
    int null = open("/dev/null", O_WRONLY);
    FUZZ_CHECK(null >= 0 && dup2(null, STDOUT_FILENO) >= 0);
    close(null);
  }
  S.Folder = std::make_unique<orvtest::TTempDir>("orv-fuzz");
  S.Dir = S.Folder->Path();
  fs::create_directories(S.Dir + "/net-snmp");
  FUZZ_CHECK(orvtest::AddFiles(orvtest::StandardMibs(), S.Dir + "/mibs") > 0);
  for (const char* m : {"ORVANE-TEST-MIB.txt", "ORVANE-EXT-MIB.txt"}) {
    std::error_code ec;
    fs::create_symlink(orvtest::FixtureMibs() + "/" + m, S.Dir + "/mibs/" + m, ec);
    FUZZ_CHECK(!ec);
  }
  orvtest::UseSnmpSettings(S.Dir);
  orvctrl::WorkingDir = S.Dir + "/";
  orvctrl::DebugFilename.clear();
  orvctrl::DebugEnable = 1;  // the debug dump of ignored traps runs too

  S.Base = event_base_new();
  FUZZ_CHECK(S.Base != nullptr);
  orvtcp2::TSession::DefaultRawTimeout = -1;
  orvtcp2::TSession::Init(S.Base);
  S.Engine = new TSnmp(S.Base);
  // The library's complaints about each broken datagram would drown the fuzzer's report.
  if (!getenv("ORV_FUZZ_VERBOSE")) netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);

  S.Server = new orvctrl::TServer(S.Base, nullptr, nullptr);
  orvctrl::Server = S.Server;
  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  S.Peer = fds[1];
  FUZZ_CHECK(fcntl(S.Peer, F_SETFL, O_NONBLOCK) == 0);
  S.Session = new orvctrl::TPlainSession(fds[0], "raw://127.0.0.1:50000", S.Server);

  TSnmp::TReceiver& r = TSnmpProbe::Receiver(S.Engine);
  r.Transport = NewTransport();
  snmp_session sess;
  snmp_sess_init(&sess);
  sess.peername = nullptr;
  sess.callback = TSnmpProbe::InputCallback();
  sess.callback_magic = &r;
  sess.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
  r.SnmpSess = snmp_add(&sess, r.Transport, nullptr, TSnmpProbe::PostParse());
  FUZZ_CHECK(r.SnmpSess != nullptr);

  TSnmp::TUsers& users = S.Engine->Users;
  FUZZ_CHECK(users.Add(S.Session, "public") == 0);
  FUZZ_CHECK(users.Add(S.Session, "fuzznone", kAgentMac, 0, "", 0, "") == 0);
  FUZZ_CHECK(users.Add(S.Session, "fuzzmd5", kAgentMac, 1, "fuzzauth1", 0, "") == 0);
  FUZZ_CHECK(users.Add(S.Session, "fuzzsha", kAgentMac, 2, "fuzzauth2", 2, "fuzzpriv2") == 0);
  // The catalogue is read: the folder goes now, as a run that libFuzzer ends
  // may never reach the tear-down (which removes what shutdown writes again).
  std::error_code ec;
  fs::remove_all(S.Dir, ec);
  atexit(TearDown);
}

// Reads what the session has sent until nothing is left in its queue either.
std::string Drain() {
  std::string got;
  char buf[65536];
  for (int round = 0; round < 1000; ++round) {
    event_base_loop(S.Base, EVLOOP_NONBLOCK);
    ssize_t n;
    bool any = false;
    while ((n = read(S.Peer, buf, sizeof buf)) > 0) {
      got.append(buf, n);
      any = true;
    }
    if (!any && S.Session->SendQueueSize() == 0) return got;
  }
  FUZZ_CHECK(!"the session's send queue never drained");
  return got;
}

// Every frame sound; every decoded trap strict JSON that parses back into a
// trap command with at least one trap.
void CheckOutput(const std::string& AStream) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(AStream.data());
  const orvtest::TFrames frames = orvtest::DecodeFrames(bytes, AStream.size());
  FUZZ_CHECK(frames.ErrorAt == SIZE_MAX && frames.Pending == 0);
  for (const std::string& p : frames.Payloads) {
    FUZZ_CHECK(p.size() >= 4);
    const unsigned id = static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8;
    const size_t size = static_cast<uint8_t>(p[2]) | static_cast<uint8_t>(p[3]) << 8;
    FUZZ_CHECK(size == p.size() - 4);
    const std::string body = p.substr(4);
    if (id == orvctrl::MSG_LOG) {
      FUZZ_CHECK(!body.empty() && body.back() == '\0');
      continue;
    }
    FUZZ_CHECK(id == orvctrl::MSG_COMMAND);
    FUZZ_CHECK(strictjson::IsStrictJson(body));
    orvsnmp::TCommand cmd;
    FUZZ_CHECK(cmd.ParseFromArray(body.data(), body.size()));
    FUZZ_CHECK(cmd.cmd() == orvsnmp::CMD_TRAP && cmd.trap_size() >= 1);
    for (int i = 0; i < cmd.trap_size(); ++i) {
      orvsnmp::TTrap* trap = cmd.trap(i);
      FUZZ_CHECK(trap && (trap->version() == 1 || trap->version() == 3) && trap->src());
      FUZZ_CHECK(trap->src()->ip() == kAgentIp && trap->src()->port() == kAgentPort);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUp();
  Drain();  // the greeting and the subscription log lines
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  S.Pending = AData;
  S.PendingLen = ASize;
  TSnmpProbe::ReadPass(S.Engine);
  FUZZ_CHECK(S.Pending == nullptr);
  CheckOutput(Drain());
  return 0;
}
