// Diagnostics of the trap engine: the ignored-trap warning with its debug
// dump, and the sender address of messages read by real library transports.
#include <arpa/inet.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EngineFixture.h"
#include "SnmpDiag.h"

using ::testing::ElementsAre;

// White-box access to the engine (Snmp.h befriends it).
struct TSnmpProbe {
  static void PrintParseWarning(TSnmp* AEngine, snmp_pdu* APdu, TSnmp::TReceiver* AReceiver,
                                int AErr, const std::string& AText) {
    AEngine->PrintParseWarning(nullptr, APdu, AReceiver, AErr, AText);
  }
};

namespace {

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
  for (const Case& c : cases) {
    std::string ip = "keep";
    int port = 77;
    EXPECT_EQ(ParseAddrText(c.text.c_str(), ip, port), c.ok) << c.text;
    EXPECT_EQ(ip, c.ip) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
  }
}

// A real engine on a folder of its own, and a library server transport on a
// free loopback port that a plain UDP socket sends to.
class Diag : public TEngineFixture {
 protected:
  void TearDown() override {
    if (Pdu) snmp_free_pdu(Pdu);
    if (Receiver.Transport) {
      Receiver.Transport->f_close(Receiver.Transport);
      netsnmp_transport_free(Receiver.Transport);
    }
    if (Client >= 0) close(Client);
    orvctrl::DebugEnable = 1;
    TEngineFixture::TearDown();
  }

  // Opens the transport on ASpec (port 0), sends one datagram to it from a
  // socket of family AFamily, and reads it through the library into Pdu.
  void Receive(const char* ASpec, int AFamily, const char* ALoopback) {
    Receiver.Transport = netsnmp_transport_open_server("snmptrap", ASpec);
    ASSERT_NE(Receiver.Transport, nullptr) << ASpec;
    sockaddr_storage local{};
    socklen_t len = sizeof(local);
    ASSERT_EQ(getsockname(Receiver.Transport->sock, (sockaddr*)&local, &len), 0);
    Client = socket(AFamily, SOCK_DGRAM, 0);
    ASSERT_GE(Client, 0);
    ASSERT_EQ(sendto(Client, "x", 1, 0, (sockaddr*)&local, len), 1);
    sockaddr_storage from{};
    len = sizeof(from);
    ASSERT_EQ(getsockname(Client, (sockaddr*)&from, &len), 0);
    ClientPort = ntohs(AFamily == AF_INET ? ((sockaddr_in*)&from)->sin_port
                                          : ((sockaddr_in6*)&from)->sin6_port);
    char buf[64];
    void* opaque = nullptr;
    int olen = 0;
    ASSERT_EQ(Receiver.Transport->f_recv(Receiver.Transport, buf, sizeof(buf), &opaque, &olen),
              1);
    Pdu = snmp_pdu_create(SNMP_MSG_TRAP);
    Pdu->transport_data = opaque;
    Pdu->transport_data_length = olen;
    Loopback = ALoopback;
  }

  static std::string Objid(const oid* AOid, size_t ALen) {
    char buf[256];
    snprint_objid(buf, sizeof(buf), AOid, ALen);
    return buf;
  }

  TSnmp::TReceiver Receiver{nullptr, 162, nullptr, nullptr, nullptr};
  snmp_pdu* Pdu = nullptr;
  int Client = -1;
  int ClientPort = 0;
  std::string Loopback;
};

TEST_F(Diag, SenderAddressOfIPv4AndIPv6Messages) {
  struct Case {
    const char* spec;
    int family;
    const char* ip;
  } cases[] = {{"udp:127.0.0.1:0", AF_INET, "127.0.0.1"}, {"udp6:[::1]:0", AF_INET6, "::1"}};
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Receive(c.spec, c.family, c.ip);
    std::string ip;
    int port = -1;
    ASSERT_TRUE(TSnmp::TModule::ParseAddr(ip, port, Pdu, &Receiver)) << c.spec;
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(port, ClientPort);
  }
}

TEST_F(Diag, NoAddressWithoutTransport) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  TSnmp::TReceiver stopped{Engine, 162, nullptr, nullptr, nullptr};
  std::string ip = "keep";
  int port = 7;
  EXPECT_FALSE(TSnmp::TModule::ParseAddr(ip, port, Pdu, &stopped));
  EXPECT_EQ(ip, "keep");
  EXPECT_EQ(port, 7);
}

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
  EXPECT_EQ(lines[4], "DEBUG: Device IP:PORT == 127.0.0.1:" + std::to_string(ClientPort));
  EXPECT_EQ(lines[5], "DEBUG: " + name + " == INTEGER: 42");
  // A value longer than the 100-character buffer is cut to 99 characters.
  const std::string cut = "STRING: \"" + std::string(99 - 9, 'z');
  EXPECT_EQ(lines[6], "DEBUG: " + name + " == " + cut);
  EXPECT_EQ(lines[7], "WARNING: Ignore recieved SNMPv1 trap [-1001]: Unsupported SNMP version");
}

// A received text cannot split a dumped line into a forged log line.
TEST_F(Diag, DumpKeepsReceivedLineBreaksInsideTheLine) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  static const oid kName[] = {1, 3, 6, 1, 4, 1, 40913, 1, 2, 0};
  const std::string text = "x\n2024-01-01 00:00:00: ERROR: forged";
  snmp_pdu_add_variable(Pdu, kName, OID_LENGTH(kName), ASN_OCTET_STR,
                        (const u_char*)text.data(), text.size());
  orvctrl::DebugEnable = 1;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &Receiver, -1004, "Enterprise '.' not supported");
  const std::vector<std::string> lines = Log.Take();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "DEBUG: " + Objid(kName, OID_LENGTH(kName)) +
                          " == STRING: \"x\\x0a2024-01-01 00:00:00: ERROR: forged\"");
}

TEST_F(Diag, DumpOfAnSnmpV3MessageWithoutAddress) {
  Receive("udp:127.0.0.1:0", AF_INET, "127.0.0.1");
  Pdu->version = SNMP_VERSION_3;
  TSnmp::TReceiver stopped{Engine, 162, nullptr, nullptr, nullptr};
  orvctrl::DebugEnable = 1;
  TSnmpProbe::PrintParseWarning(Engine, Pdu, &stopped, -1007, "Trap OID '.1.2' not supported");
  const std::vector<std::string> lines = Log.Take();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "DEBUG: version == 3");
  EXPECT_EQ(lines[3].rfind("DEBUG: enterprise == ", 0), 0u);
  EXPECT_EQ(lines[4],
            "WARNING: Ignore recieved SNMPv3 trap [-1007]: Trap OID '.1.2' not supported");
}

}  // namespace
