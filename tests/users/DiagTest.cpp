// Diagnostics of the trap engine: the ignored-trap warning with its debug
// dump, and the sender address of messages read by real library transports.
#include <arpa/inet.h>
#include <event2/event.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "EngineFixture.h"
#include "Net.h"
#include "SnmpDiag.h"

using ::testing::ElementsAre;

// White-box access to the engine (Snmp.h befriends it).
struct TSnmpProbe {
  // Forwards to the engine's own PrintParseWarning, which the tests cannot reach otherwise; every
  // test drives the warning and the dump through this one entry.
  static void PrintParseWarning(TSnmp* AEngine, snmp_pdu* APdu, TSnmp::TReceiver* AReceiver,
                                int AErr, const std::string& AText) {
    // The first argument is left null; the tests judge the call only by the log lines it writes.
    AEngine->PrintParseWarning(nullptr, APdu, AReceiver, AErr, AText);
  }
};

namespace {

// The table pins down ParseAddrText: the text between '[' and the next ']' is the address, the
// number after the one character that follows ']' is the port (0 when no digits come), an address
// of 98 characters is read and one of 99 is refused, and a refused text leaves both outputs as
// they were.
TEST(DiagAddrText, ReadsAddressAndPort) {
  struct Case {
    std::string text;
    bool ok;
    std::string ip;
    int port;
  } cases[] = {
      {"UDP: [10.1.2.3]:1620->[0.0.0.0]:162", true, "10.1.2.3", 1620},
      {"UDP/IPv6: [fe80::1]:65535", true, "fe80::1", 65535},
      {"[]:5", true, "", 5},
      {"[a]", true, "a", 0},
      {"[a]:", true, "a", 0},
      {"[a]:x", true, "a", 0},
      {"[a]:12abc", true, "a", 12},
      {"[a]x-7", true, "a", -7},  // the character after ']' is not checked
      {"[" + std::string(98, 'x') + "]:9", true, std::string(98, 'x'), 9},
      {"[" + std::string(99, 'x') + "]:9", false, "keep", 77},
      {"no brackets", false, "keep", 77},
      {"[open only", false, "keep", 77},
      {"close only]:1", false, "keep", 77},
      {"]:1 before [x", false, "keep", 77},
      {"", false, "keep", 77},
  };
  // Each case starts from ip "keep" and port 77, so a refused text shows that neither output was
  // touched.
  for (const Case& c : cases) {
    std::string ip = "keep";
    int port = 77;
    // Streaming the text names the failing case among the fifteen.
    EXPECT_EQ(ParseAddrText(c.text.c_str(), ip, port), c.ok) << c.text;
    EXPECT_EQ(ip, c.ip) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// A real engine on a folder of its own, and a library server transport on a
// free loopback port that a plain UDP socket sends to.
class Diag : public TEngineFixture {
 protected:
  // SenderOfRealDatagramsAsTheTransportPrintsIt calls this between its cases, so it releases the
  // PDU, the transport and the client socket of one case before SetUp gives the next a fresh
  // engine.
  void TearDown() override {
    if (Pdu) snmp_free_pdu(Pdu);
    if (Receiver.Transport) {
      Receiver.Transport->f_close(Receiver.Transport);
      netsnmp_transport_free(Receiver.Transport);
    }
    if (Client >= 0) close(Client);
    // Debug output is switched back on so a test that turned it off leaves the next test with the
    // same starting state.
    orvctrl::DebugEnable = 1;
    TEngineFixture::TearDown();
  }

  // Opens the transport on ASpec (port 0), sends one datagram to it from a
  // socket of family AFamily, and reads it through the library into Pdu.
  void Receive(const char* ASpec, int AFamily, const char* ALoopback) {
    // Port 0 in ASpec lets the system pick a free port, so tests never collide on a fixed trap
    // port.
    Receiver.Transport = netsnmp_transport_open_server("snmptrap", ASpec);
    ASSERT_NE(Receiver.Transport, nullptr) << ASpec;
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    // The bound address and port are read back because the client must send to the port the system
    // actually chose.
    ASSERT_EQ(getsockname(Receiver.Transport->sock, (sockaddr*)&local, &len), 0);
    Client = socket(AFamily, SOCK_DGRAM, 0);
    ASSERT_GE(Client, 0);
    // The content of the one-byte datagram does not matter; only its sender address is read later.
    ASSERT_EQ(sendto(Client, "x", 1, 0, (sockaddr*)&local, len), 1);
    sockaddr_storage from{};
    len = sizeof(from);
    // The client's port is known only after sendto bound it implicitly, so it is read here and
    // kept for the expected "Device IP:PORT" line.
    ASSERT_EQ(getsockname(Client, (sockaddr*)&from, &len), 0);
    ClientPort = ntohs(AFamily == AF_INET ? ((sockaddr_in*)&from)->sin_port
                                          : ((sockaddr_in6*)&from)->sin6_port);
    char buf[64];
    void* opaque = nullptr;
    int olen = 0;
    // f_recv returns the byte count and hands back the sender's address data with its length,
    // which stand in for what the engine receives with a real trap.
    ASSERT_EQ(Receiver.Transport->f_recv(Receiver.Transport, buf, sizeof(buf), &opaque, &olen),
              1);
    // The address data is attached to a fresh trap PDU, so ParseAddr and the warning read the
    // sender from the PDU as they would for a received message.
    Pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    Pdu->transport_data = opaque;
    Pdu->transport_data_length = olen;
    Loopback = ALoopback;
  }

  // Formats an OID the way the library prints it, so expected dump lines follow the library's own
  // notation.
  static std::string Objid(const oid* AOid, size_t ALen) {
    char buf[256];
    snprint_objid(buf, sizeof(buf), AOid, ALen);
    return buf;
  }

  // Starts without a transport; Receive opens one, and TearDown closes it only when set.
  TSnmp::TReceiver Receiver{nullptr, 162, nullptr, nullptr, nullptr};
  snmp_pdu* Pdu = nullptr;
  int Client = -1;
  int ClientPort = 0;
  std::string Loopback;
};

// The sender as the transport prints it, read back by the text path.
bool PrintedSender(netsnmp_transport* ATransport, const void* AData, int ALen, std::string& AIP,
                   int& APort) {
  // The formatted text is allocated by the transport and freed here after it has been read.
  char* text = ATransport->f_fmtaddr(ATransport, AData, ALen);
  const bool ok = ParseAddrText(text, AIP, APort);
  free(text);
  return ok;
}

// Gives the loopback of the test's own network namespace the link-local
// address fe80::1, so that datagrams can come from a scoped address.
std::string AddLinkLocal() {
  // An empty reason means the namespace was entered; any other text is passed back as the reason
  // to skip or fail.
  std::string why = orvtest::EnterNetworkNamespace();
  if (!why.empty()) return why;
  // The layout matches the kernel's IPv6 interface request: address, prefix length, interface
  // index.
  struct {
    in6_addr Addr;
    uint32_t PrefixLen;
    int IfIndex;
  } req{};
  inet_pton(AF_INET6, "fe80::1", &req.Addr);
  req.PrefixLen = 64;
  req.IfIndex = static_cast<int>(if_nametoindex("lo"));
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  // errno is read right after the failed socket or ioctl call, so the reason names that step.
  if (fd < 0 || ioctl(fd, SIOCSIFADDR, &req) != 0)
    why = std::string("fe80::1 on lo: ") + strerror(errno);
  // The socket is closed even when the ioctl failed.
  if (fd >= 0) close(fd);
  return why;
}

// Datagrams from several senders through both kinds of receiver: the sender
// read from the transport data is the one the transport's printing names,
// and a scoped sender is left to the printing.
TEST_F(Diag, SenderOfRealDatagramsAsTheTransportPrintsIt) {
  const std::string why = AddLinkLocal();
  if (!why.empty()) {
    const char* ci = getenv("CI");
    // On CI a missing namespace fails the test, so the scoped case cannot go unnoticed by being
    // skipped.
    if (ci && std::string(ci) == "true") FAIL() << why;
    GTEST_SKIP() << "needs a network namespace of its own (root): " << why;
  }
  // The loopback's index serves as the scope id of the link-local sender and target.
  const unsigned lo = if_nametoindex("lo");
  struct Case {
    const char* spec;  // the receiver, as the engine opens its two
    const char* from;  // the sender's address
    const char* to;    // where it sends
    std::string ip;    // the sender's address as the gateway reports it
    bool direct;       // read from the transport data
  } cases[] = {
      {"udp:0.0.0.0:0", "127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {"udp:0.0.0.0:0", "127.1.22.203", "127.0.0.1", "127.1.22.203", true},
      {"udp:0.0.0.0:0", "127.255.0.9", "127.0.0.1", "127.255.0.9", true},
      {"udp6:[::]:0", "::1", "::1", "::1", true},
      {"udp6:[::]:0", "fe80::1", "fe80::1", "fe80::1%lo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.spec) + " from " + c.from);
    // Each case gets a fresh engine, transport and client socket.
    TearDown();
    SetUp();
    // A colon in the sender address marks an IPv6 case.
    const bool v6 = strchr(c.from, ':') != nullptr;
    Receiver.Transport = netsnmp_transport_open_server("snmptrap", c.spec);
    ASSERT_NE(Receiver.Transport, nullptr);
    sockaddr_storage local{}, from{}, to{};
    socklen_t len = sizeof(local);
    ASSERT_EQ(getsockname(Receiver.Transport->sock, (sockaddr*)&local, &len), 0);
    if (v6) {
      auto* f = (sockaddr_in6*)&from;
      auto* t = (sockaddr_in6*)&to;
      f->sin6_family = t->sin6_family = AF_INET6;
      inet_pton(AF_INET6, c.from, &f->sin6_addr);
      inet_pton(AF_INET6, c.to, &t->sin6_addr);
      // A link-local address is usable only with a scope id, both for binding the sender and for
      // reaching the target.
      if (IN6_IS_ADDR_LINKLOCAL(&f->sin6_addr)) f->sin6_scope_id = t->sin6_scope_id = lo;
      t->sin6_port = ((sockaddr_in6*)&local)->sin6_port;
    } else {
      auto* f = (sockaddr_in*)&from;
      auto* t = (sockaddr_in*)&to;
      f->sin_family = t->sin_family = AF_INET;
      inet_pton(AF_INET, c.from, &f->sin_addr);
      inet_pton(AF_INET, c.to, &t->sin_addr);
      t->sin_port = ((sockaddr_in*)&local)->sin_port;
    }
    const socklen_t size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    Client = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    ASSERT_EQ(bind(Client, (sockaddr*)&from, size), 0) << strerror(errno);
    ASSERT_EQ(sendto(Client, "x", 1, 0, (sockaddr*)&to, size), 1) << strerror(errno);
    len = sizeof(from);
    // The address is read again to learn the port the bind chose.
    ASSERT_EQ(getsockname(Client, (sockaddr*)&from, &len), 0);
    const int port =
        ntohs(v6 ? ((sockaddr_in6*)&from)->sin6_port : ((sockaddr_in*)&from)->sin_port);
    char buf[64];
    void* opaque = nullptr;
    int olen = 0;
    ASSERT_EQ(Receiver.Transport->f_recv(Receiver.Transport, buf, sizeof(buf), &opaque, &olen), 1);
    Pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    Pdu->transport_data = opaque;
    Pdu->transport_data_length = olen;

    std::string printed, direct, ip;
    int printedPort = -1, directPort = -1, gotPort = -1;
    ASSERT_TRUE(PrintedSender(Receiver.Transport, opaque, olen, printed, printedPort));
    // For the scoped fe80::1 sender the direct read must refuse, and the expected "fe80::1%lo"
    // then comes from the transport's printing alone.
    EXPECT_EQ(ParseAddrData(Receiver.Transport, opaque, olen, direct, directPort), c.direct);
    // The engine's ParseAddr has to agree with the printed sender in every case, whichever way it
    // gets there.
    ASSERT_TRUE(TSnmp::TModule::ParseAddr(ip, gotPort, Pdu, &Receiver));
    EXPECT_EQ(printed, c.ip);
    EXPECT_EQ(printedPort, port);
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(gotPort, port);
    // Direct results are compared only when the direct read was expected to succeed.
    if (c.direct) {
      EXPECT_EQ(direct, c.ip);
      EXPECT_EQ(directPort, port);
    }
  }
}

// Every form of address the transports can hold, put straight into their
// data: what is read from it is what they print, or it is left to the
// printing.
TEST_F(Diag, SenderFromTransportDataOfEveryAddressForm) {
  // The transports only format and read address data here; nothing is sent to them.
  netsnmp_transport* v4 = netsnmp_transport_open_server("snmptrap", "udp:127.0.0.1:0");
  netsnmp_transport* v6 = netsnmp_transport_open_server("snmptrap", "udp6:[::1]:0");
  ASSERT_NE(v4, nullptr);
  ASSERT_NE(v6, nullptr);
  struct Case {
    const char* addr;
    unsigned short port;
    unsigned scope;  // IPv6 scope id
    bool pair;       // an address pair rather than a bare address
    bool direct;
  } cases[] = {
      {"0.0.0.0", 0, 0, true, true},          {"255.255.255.255", 65535, 0, true, true},
      {"192.0.2.7", 1025, 0, true, true},     {"10.20.30.40", 162, 0, false, true},
      {"::", 0, 0, true, true},               {"::1", 1, 0, true, true},
      {"2001:db8::8:800:200c:417a", 40000, 0, true, true},
      {"2001:db8:0:0:1:0:0:1", 7, 0, true, true},
      {"::ffff:192.0.2.128", 5000, 0, true, true},  // IPv4-mapped
      {"::192.0.2.128", 5001, 0, true, true},       // IPv4-compatible
      {"fe80::1", 9, 1, true, false},               // scoped: the printing names the interface
      {"fe80::abcd", 9, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    // The zeroed pair leaves every field but the remote address at zero.
    netsnmp_indexed_addr_pair pair{};
    netsnmp_sockaddr_storage& remote = pair.remote_addr;
    netsnmp_transport* t;
    int len;
    if (strchr(c.addr, ':')) {
      t = v6;
      remote.sin6.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.addr, &remote.sin6.sin6_addr), 1);
      remote.sin6.sin6_port = htons(c.port);
      remote.sin6.sin6_scope_id = c.scope;
      // The transport data may be an indexed address pair or a bare socket address, told apart by
      // its length, so both forms are tried.
      len = c.pair ? sizeof(pair) : sizeof(sockaddr_in6);
    } else {
      t = v4;
      remote.sin.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.addr, &remote.sin.sin_addr), 1);
      remote.sin.sin_port = htons(c.port);
      len = c.pair ? sizeof(pair) : sizeof(sockaddr_in);
    }
    // A bare address is passed as the pair's remote_addr member, with the shorter length chosen
    // above.
    const void* data = c.pair ? static_cast<const void*>(&pair) : static_cast<const void*>(&remote);
    std::string printed, direct = "keep";
    int printedPort = -1, directPort = -1;
    ASSERT_TRUE(PrintedSender(t, data, len, printed, printedPort));
    // Where the direct read succeeds it must name exactly what the printing names.
    ASSERT_EQ(ParseAddrData(t, data, len, direct, directPort), c.direct);
    if (c.direct) {
      EXPECT_EQ(direct, printed);
      EXPECT_EQ(directPort, printedPort);
    } else {
      // A refused read leaves its output as it was.
      EXPECT_EQ(direct, "keep");
    }
  }

  // Data that is no address of the transport's family, or a transport that
  // prints host names, is left to the printing.
  netsnmp_indexed_addr_pair pair{};
  pair.remote_addr.sin.sin_family = AF_INET;
  std::string ip = "keep";
  int port = 7;
  // IPv4 data given to the IPv6 transport is refused.
  EXPECT_FALSE(ParseAddrData(v6, &pair, sizeof(pair), ip, port));
  // One byte short of a pair matches neither accepted length.
  EXPECT_FALSE(ParseAddrData(v4, &pair, sizeof(pair) - 1, ip, port));
  EXPECT_FALSE(ParseAddrData(v4, nullptr, 0, ip, port));
  // With host names printed, digits read straight from the data could differ from the printed
  // text, so the direct read refuses.
  v4->flags |= NETSNMP_TRANSPORT_FLAG_HOSTNAME;
  EXPECT_FALSE(ParseAddrData(v4, &pair, sizeof(pair), ip, port));
  // None of the refused reads changed the outputs.
  EXPECT_EQ(ip, "keep");
  EXPECT_EQ(port, 7);
  for (netsnmp_transport* t : {v4, v6}) {
    t->f_close(t);
    netsnmp_transport_free(t);
  }
}

// The receiver built here has no transport, so the sender cannot be read and the outputs keep
// their values.
TEST_F(Diag, NoAddressWithoutTransport) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  TSnmp::TReceiver stopped{Engine, 162, nullptr, nullptr, nullptr};
  std::string ip = "keep";
  int port = 7;
  EXPECT_FALSE(TSnmp::TModule::ParseAddr(ip, port, Pdu, &stopped));
  EXPECT_EQ(ip, "keep");
  EXPECT_EQ(port, 7);
}

// With debug off only the warning line is written; a PDU from snmp_pdu_create is shown as SNMPv1,
// and setting version 3 shows SNMPv3.
TEST_F(Diag, WarningAloneWhileDebugIsOff) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  orvctrl::DebugEnable = 0;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &Receiver, -1002,
                                "Community 'secret' not registered");
  Pdu->version = SNMP_VERSION_3;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &Receiver, -35, "Authentication failure");
  EXPECT_THAT(Log.Take(),
              ElementsAre("WARNING: Ignore recieved SNMPv1 trap [-1002]: Community 'secret' not "
                          "registered",
                          "WARNING: Ignore recieved SNMPv3 trap [-35]: Authentication failure"));
}

// With debug on the dump precedes the warning: version, trap_type, specific_type, enterprise,
// sender, then one line per variable, which makes 8 lines here.
TEST_F(Diag, DumpBeforeWarningWhileDebugIsOn) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  static const oid kEnterprise[] = {1, 3, 6, 1, 4, 1, 40913, 1};
  static const oid kName[] = {1, 3, 6, 1, 4, 1, 40913, 1, 2, 0};
  Pdu->version = SNMP_VERSION_2c;  // shown as 1, like every version but 3
  Pdu->trap_type = 6;
  Pdu->specific_type = -3;
  Pdu->enterprise = snmp_duplicate_objid(kEnterprise, OID_LENGTH(kEnterprise));
  Pdu->enterprise_length = OID_LENGTH(kEnterprise);
  const std::string longText(300, 'z');
  snmp_pdu_add_variable(Pdu, kName, OID_LENGTH(kName), ASN_INTEGER,
                        (const u_char*)"\x00\x00\x00\x2a", 4);
  // The integer is set after adding, so the dump shows 42 whatever byte order the four given bytes
  // have.
  Pdu->variables->val.integer[0] = 42;
  snmp_pdu_add_variable(Pdu, kName, OID_LENGTH(kName), ASN_OCTET_STR,
                        (const u_char*)longText.data(), longText.size());
  orvctrl::DebugEnable = 1;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &Receiver, -1001, "Unsupported SNMP version");

  const std::string name = Objid(kName, OID_LENGTH(kName));
  const std::vector<std::string> lines = Log.Take();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "DEBUG: version == 1");
  EXPECT_EQ(lines[1], "DEBUG: trap_type == 6");
  EXPECT_EQ(lines[2], "DEBUG: specific_type == -3");
  EXPECT_EQ(lines[3], "DEBUG: enterprise == " + Objid(kEnterprise, OID_LENGTH(kEnterprise)));
  // The sender port is the one Receive learned from the client socket.
  EXPECT_EQ(lines[4], "DEBUG: Device IP:PORT == 127.0.0.1:" + std::to_string(ClientPort));
  EXPECT_EQ(lines[5], "DEBUG: " + name + " == INTEGER: 42");
  // A value longer than the 100-character buffer is cut to 99 characters.
  const std::string cut = "STRING: \"" + std::string(99 - 9, 'z');
  // "STRING: \"" has 9 characters, so 99 - 9 = 90 letters z fill the 99 characters kept.
  EXPECT_EQ(lines[6], "DEBUG: " + name + " == " + cut);
  EXPECT_EQ(lines[7], "WARNING: Ignore recieved SNMPv1 trap [-1001]: Unsupported SNMP version");
}

// A received text cannot split a dumped line into a forged log line.
TEST_F(Diag, DumpKeepsReceivedLineBreaksInsideTheLine) {
  // The received newline is written as \x0a inside the one dumped line.
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  static const oid kName[] = {1, 3, 6, 1, 4, 1, 40913, 1, 2, 0};
  const std::string text = "x\n2024-01-01 00:00:00: ERROR: forged";
  snmp_pdu_add_variable(Pdu, kName, OID_LENGTH(kName), ASN_OCTET_STR,
                        (const u_char*)text.data(), text.size());
  orvctrl::DebugEnable = 1;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &Receiver, -1004, "Enterprise '.' not supported");
  const std::vector<std::string> lines = Log.Take();
  // Seven lines (five header lines, one variable, the warning) prove that the newline did not
  // start an extra line.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "DEBUG: " + Objid(kName, OID_LENGTH(kName)) +
                          " == STRING: \"x\\x0a2024-01-01 00:00:00: ERROR: forged\"");
}

// Without a transport the sender line is left out, and with no variables the dump has four lines
// before the warning.
TEST_F(Diag, DumpOfAnSnmpV3MessageWithoutAddress) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  Pdu->version = SNMP_VERSION_3;
  TSnmp::TReceiver stopped{Engine, 162, nullptr, nullptr, nullptr};
  orvctrl::DebugEnable = 1;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &stopped, -1007, "Trap OID '.1.2' not supported");
  const std::vector<std::string> lines = Log.Take();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "DEBUG: version == 3");
  // The PDU carries no enterprise here, so only the line's prefix is checked.
  EXPECT_EQ(lines[3].rfind("DEBUG: enterprise == ", 0), 0u);
  EXPECT_EQ(lines[4],
            "WARNING: Ignore recieved SNMPv3 trap [-1007]: Trap OID '.1.2' not supported");
}

}  // namespace
