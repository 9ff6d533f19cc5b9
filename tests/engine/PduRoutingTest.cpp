// Messages built in the test and handed straight to the routing: what a real
// agent cannot send (an empty enterprise, a negative generic trap number, a
// community or user name with a NUL byte, a trap OID binding of another type,
// a request that passed the library's security checks, a sender without an
// address) and the library's error reports.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "EngineHarness.h"
#include "StrictJson.h"

namespace orvtest {
namespace {

template <class T>
T* Copy(const T* AData, size_t ACount) {
  T* p = static_cast<T*>(calloc(ACount ? ACount : 1, sizeof(T)));
  if (ACount) memcpy(p, AData, ACount * sizeof(T));
  return p;
}

// A parsed message as the library hands it over; the library frees every
// member set here together with the message.
class TPdu {
 public:
  // A trap of the version's own kind unless ACommand names another PDU type.
  explicit TPdu(long AVersion, int ACommand = 0)
      : P(snmp_pdu_create(ACommand                       ? ACommand
                          : AVersion == SNMP_VERSION_1 ? SNMP_MSG_TRAP
                                                       : SNMP_MSG_TRAP2)) {
    P->version = AVersion;
  }
  ~TPdu() { snmp_free_pdu(P); }
  TPdu(const TPdu&) = delete;
  TPdu& operator=(const TPdu&) = delete;

  TPdu& Community(const std::string& AName) {
    P->community = Copy(reinterpret_cast<const u_char*>(AName.data()), AName.size());
    P->community_len = AName.size();
    return *this;
  }
  TPdu& Trap(const TSnmp::TOID& AEnterprise, long AGeneric, long ASpecific) {
    P->enterprise = Copy(AEnterprise.data(), AEnterprise.size());
    P->enterprise_length = AEnterprise.size();
    P->trap_type = AGeneric;
    P->specific_type = ASpecific;
    return *this;
  }
  // The user as the library names it once the message has passed its
  // security checks at ALevel.
  TPdu& User(const std::string& AEngineID, const std::string& AName,
             int ALevel = SNMP_SEC_LEVEL_AUTHPRIV) {
    P->securityEngineID = Copy(reinterpret_cast<const u_char*>(AEngineID.data()), AEngineID.size());
    P->securityEngineIDLen = AEngineID.size();
    P->securityName = Copy(AName.c_str(), AName.size() + 1);
    P->securityNameLen = AName.size();
    P->securityLevel = ALevel;
    return *this;
  }
  TPdu& Bind(const TSnmp::TOID& AName, u_char AType, const void* AValue, size_t ALen) {
    snmp_pdu_add_variable(P, AName.data(), AName.size(), AType, AValue, ALen);
    return *this;
  }
  TPdu& BindOID(const TSnmp::TOID& AName, const TSnmp::TOID& AValue) {
    return Bind(AName, ASN_OBJECT_ID, AValue.data(), AValue.size() * sizeof(oid));
  }
  TPdu& From(const char* AIP, int APort) {
    auto* pair = Copy<netsnmp_indexed_addr_pair>(nullptr, 0);
    auto* sin = reinterpret_cast<sockaddr_in*>(&pair->remote_addr);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(APort);
    inet_pton(AF_INET, AIP, &sin->sin_addr);
    P->transport_data = pair;
    P->transport_data_length = sizeof(*pair);
    return *this;
  }

  snmp_pdu* P;
};

const std::string kAliceEngine("\x80\x00\x9f\xd1\x05\x00\x11\x22\x33\x44\x55", 11);

class PduRoutingTest : public EngineTest {
 protected:
  // Routes the message as received on receiver 0, the library reporting AErrno.
  void Route(TPdu& APdu, int AErrno = 0) {
    snmp_session sess;
    memset(&sess, 0, sizeof(sess));
    sess.s_snmp_errno = AErrno;
    TSnmpProbe::Input(Engine, &sess, APdu.P, &TSnmpProbe::Receiver(Engine, 0));
  }

  void SubscribeAlice(FrameClient& AClient) {
    SubscribeUser(AClient, "alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1");
  }
};

std::string Warning(int ACode, const std::string& AText) {
  return "WARNING: Ignore recieved SNMPv1 trap [" + std::to_string(ACode) + "]: " + AText;
}

TEST_F(PduRoutingTest, SnmpV1MessagesDroppedWithTheirWarnings) {
  auto client = Client();
  Subscribe(*client, "public");
  const TSnmp::TOID example(".1.3.6.1.4.1.32473");
  const struct {
    std::string Community;
    TSnmp::TOID Enterprise;
    long Generic;
    std::string Line;
  } cases[] = {
      // a NUL byte is part of the name, and shown escaped
      {std::string("pub\0lic", 7), example, 2, Warning(-1002, "Community 'pub\\x00lic' not registered")},
      // one escaper: a backslash as \x5c, so that no community forges an
      // escape; valid UTF-8 as it is
      {"pub\\x00lic", example, 2, Warning(-1002, "Community 'pub\\x5cx00lic' not registered")},
      {"caf\xc3\xa9", example, 2, Warning(-1002, "Community 'caf\xc3\xa9' not registered")},
      {"public", TSnmp::TOID(), 6, Warning(-1004, "Enterprise '.' not supported")},
      // -2 + 1 as an unsigned 32-bit sub-identifier
      {"public", example, -2,
       Warning(-1008, "Trap OID '.1.3.6.1.6.3.1.1.5.4294967295' not supported")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    TPdu pdu(SNMP_VERSION_1);
    pdu.Community(c.Community).Trap(c.Enterprise, c.Generic, 1).From("127.0.0.1", 4242);
    Route(pdu);
    EXPECT_EQ(1u, CountLog(c.Line));
  }
  EXPECT_TRUE(NoTrapBeforeLine(*client));
}

TEST_F(PduRoutingTest, LibraryErrorAndUnknownUserNameTheirSourceLine) {
  auto client = Client();
  Subscribe(*client, "public");
  TPdu v1(SNMP_VERSION_1);
  v1.Community("public").Trap(TSnmp::TOID(".1.3.6.1.4.1.32473"), 2, 0).From("127.0.0.1", 4242);
  Route(v1, SNMPERR_USM_UNKNOWNSECURITYNAME);
  EXPECT_EQ(1u, CountLogAround("ERROR: SnmpRouting.cpp:",
                               ": s_snmp_errno=" + std::to_string(SNMPERR_USM_UNKNOWNSECURITYNAME) +
                                   ": TSnmp::SnmpInputHandler()"));

  TPdu v3(SNMP_VERSION_3);
  v3.User(kAliceEngine, "nobody")
      .BindOID(TSnmp::TOID::snmpTrapOID, TSnmp::TOID(".1.3.6.1.4.1.40913.1.2.1"))
      .From("127.0.0.1", 4242);
  Route(v3);
  EXPECT_EQ(1u, CountLogAround("ERROR: SnmpRouting.cpp:", ": User=NULL: TSnmp::SnmpInputHandler()"));
  EXPECT_TRUE(NoTrapBeforeLine(*client));
}

// Whatever its community or user, a message that is no trap is never
// routed: requests, responses, informs, reports, and the trap tag of the
// other version.
TEST_F(PduRoutingTest, PdusOtherThanTrapsAreDropped) {
  auto client = Client();
  Subscribe(*client, "*");
  SubscribeAlice(*client);
  const struct {
    long Version;
    int Command;
    const char* Name;
  } cases[] = {
      {SNMP_VERSION_1, SNMP_MSG_GET, "GET"},           {SNMP_VERSION_1, SNMP_MSG_GETNEXT, "GETNEXT"},
      {SNMP_VERSION_1, SNMP_MSG_SET, "SET"},           {SNMP_VERSION_1, SNMP_MSG_RESPONSE, "RESPONSE"},
      {SNMP_VERSION_1, SNMP_MSG_TRAP2, "TRAP2"},       {SNMP_VERSION_3, SNMP_MSG_GET, "GET"},
      {SNMP_VERSION_3, SNMP_MSG_GETBULK, "GETBULK"},   {SNMP_VERSION_3, SNMP_MSG_SET, "SET"},
      {SNMP_VERSION_3, SNMP_MSG_INFORM, "INFORM"},     {SNMP_VERSION_3, SNMP_MSG_RESPONSE, "RESPONSE"},
      {SNMP_VERSION_3, SNMP_MSG_REPORT, "REPORT"},     {SNMP_VERSION_3, SNMP_MSG_TRAP, "TRAP"},
  };
  for (const auto& c : cases) {
    const std::string line = "WARNING: Ignore recieved SNMPv" +
                             std::string(c.Version == SNMP_VERSION_3 ? "3" : "1") +
                             " trap [-1010]: PDU type " + c.Name + " is not a trap";
    SCOPED_TRACE(line);
    TPdu pdu(c.Version, c.Command);
    if (c.Version == SNMP_VERSION_1)
      pdu.Community("public").Trap(TSnmp::TOID(".1.3.6.1.4.1.32473"), 0, 0);
    else
      pdu.User(kAliceEngine, "alice")
          .BindOID(TSnmp::TOID::snmpTrapOID, TSnmp::TOID(".1.3.6.1.4.1.40913.1.2.1"));
    pdu.From("127.0.0.1", 4242);
    const size_t before = CountLog(line);
    Route(pdu);
    EXPECT_EQ(before + 1, CountLog(line));
  }
  EXPECT_TRUE(NoTrapBeforeLine(*client));

  // the same messages as traps are delivered
  TPdu v1(SNMP_VERSION_1);
  v1.Community("public").Trap(TSnmp::TOID(".1.3.6.1.4.1.32473"), 0, 0).From("127.0.0.1", 4242);
  Route(v1);
  EXPECT_NE(std::string::npos, NextTrap(*client).find("\"name\": \"coldStart\""));
  TPdu v3(SNMP_VERSION_3);
  v3.User(kAliceEngine, "alice")
      .BindOID(TSnmp::TOID::snmpTrapOID, TSnmp::TOID(".1.3.6.1.4.1.40913.1.2.1"))
      .From("127.0.0.1", 4242);
  Route(v3);
  EXPECT_NE(std::string::npos, NextTrap(*client).find("\"name\": \"orvTestStarted\""));
}

// The library knows user names up to a NUL only: a name with one names
// nobody, not the user whose name ends there.
TEST_F(PduRoutingTest, UserNameWithANulByteMatchesNobody) {
  auto client = Client();
  SubscribeAlice(*client);
  for (const std::string& name : {std::string("alice\0", 6), std::string("alice\0bob", 9)}) {
    TPdu pdu(SNMP_VERSION_3);
    pdu.User(kAliceEngine, name)
        .BindOID(TSnmp::TOID::snmpTrapOID, TSnmp::TOID(".1.3.6.1.4.1.40913.1.2.1"))
        .From("127.0.0.1", 4242);
    Route(pdu);
  }
  EXPECT_EQ(2u, CountLogAround("ERROR: SnmpRouting.cpp:", ": User=NULL: TSnmp::SnmpInputHandler()"));
  EXPECT_TRUE(NoTrapBeforeLine(*client));
}

// A source without an address leaves two of the source's required fields
// unset: the text cannot be written and nobody receives the trap.
TEST_F(PduRoutingTest, SenderWithoutAddressIsNotSent) {
  auto client = Client();
  Subscribe(*client, "public");
  TPdu pdu(SNMP_VERSION_1);
  pdu.Community("public").Trap(TSnmp::TOID(".1.3.6.1.4.1.32473"), 2, 0);
  Route(pdu);
  EXPECT_EQ(1u, CountLog("ERROR: Parse SNMP trap failed [-4]: An instance of class 'TSrc' "
                         "misses required values (2/4)"));
  EXPECT_TRUE(NoTrapBeforeLine(*client));
}

// Only a trap OID binding of OID type names the trap; one of another type is
// rendered like any binding, and without the OID-typed one the trap goes
// without a word.
TEST_F(PduRoutingTest, TrapOIDBindingOfAnotherTypeIsRenderedAndPassedOver) {
  auto client = Client();
  SubscribeAlice(*client);
  const TSnmp::TOID index(".1.3.6.1.4.1.40913.1.1.1.0");
  const long five = 5;

  TPdu pdu(SNMP_VERSION_3);
  pdu.User(kAliceEngine, "alice")
      .Bind(TSnmp::TOID::snmpTrapOID, ASN_OCTET_STR, "x", 1)
      .BindOID(TSnmp::TOID::snmpTrapOID, TSnmp::TOID(".1.3.6.1.4.1.40913.1.2.1"))
      .Bind(index, ASN_INTEGER, &five, sizeof(five))
      .From("127.0.0.1", 4242);
  Route(pdu);
  std::string body = NextTrap(*client);
  ASSERT_FALSE(body.empty());
  EXPECT_TRUE(strictjson::IsStrictJson(body)) << body;
  EXPECT_NE(std::string::npos,
            body.find("{\"cmd\": 1, \"trap\": [{\"name\": \"orvTestStarted\", \"oid\": "
                      "\".1.3.6.1.4.1.40913.1.2.1\", \"src\": {\"ip\": \"127.0.0.1\", \"mib\": "
                      "\"ORVANE-TEST-MIB\", \"oid\": \".1.3.6.1.4.1.40913.1.2\", \"port\": 4242}"))
      << body;
  EXPECT_NE(std::string::npos, body.find("\"oid\": \".1.3.6.1.6.3.1.1.4.1.0\", \"s\": \"x\"}"))
      << body;
  EXPECT_EQ(body.find(".1.3.6.1.6.3.1.1.4.1.0"), body.rfind(".1.3.6.1.6.3.1.1.4.1.0")) << body;
  EXPECT_NE(std::string::npos,
            body.find("{\"i\": 5, \"name\": \"orvTestIndex.0\", \"oid\": \"" + index.ToString() +
                      "\"}], \"version\": 3}]}"))
      << body;

  TPdu bare(SNMP_VERSION_3);
  bare.User(kAliceEngine, "alice")
      .Bind(TSnmp::TOID::snmpTrapOID, ASN_OCTET_STR, "x", 1)
      .From("127.0.0.1", 4242);
  const size_t lines = Log().size();
  Route(bare);
  EXPECT_EQ(lines, Log().size());
  EXPECT_TRUE(NoTrapBeforeLine(*client));
}

}  // namespace
}  // namespace orvtest
