// A USM user made here authenticates and decrypts a real SNMPv3 trap sent by
// snmptrap with the engine ID of the MAC; a wrong pass phrase is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Files.h"
#include "SnmpAgent.h"
#include "SnmpLib.h"
#include "SnmpUsm.h"
#include "Wait.h"

namespace {

struct TReceived {
  int Parses = 0;      // post-parse hook calls
  int LastParse = 0;   // result of the last parse
  int Refused = 0;     // callbacks for a message that failed authentication
  int Traps = 0;       // good messages handed to the session callback
  std::string Oid;     // snmpTrapOID.0 of the last one
};

int PostParse(netsnmp_session* ASess, netsnmp_pdu*, int ANumber) {
  auto* r = static_cast<TReceived*>(ASess->callback_magic);
  ++r->Parses;
  r->LastParse = ANumber;
  return 1;
}

// The library also calls it for a message that failed authentication, with
// the failure in the session's s_snmp_errno.
int Input(int AOp, netsnmp_session* ASess, int, netsnmp_pdu* APdu, void* AMagic) {
  auto* r = static_cast<TReceived*>(AMagic);
  if (AOp != NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE) return 1;
  if (ASess->s_snmp_errno != 0) {
    ++r->Refused;
    return 1;
  }
  ++r->Traps;
  static const oid kTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
  for (netsnmp_variable_list* v = APdu->variables; v; v = v->next_variable)
    if (snmp_oid_compare(v->name, v->name_length, kTrapOid, OID_LENGTH(kTrapOid)) == 0) {
      r->Oid.clear();
      for (size_t i = 0; i < v->val_len / sizeof(oid); ++i)
        r->Oid += "." + std::to_string(v->val.objid[i]);
    }
  return 1;
}

class V3Auth : public ::testing::Test {
 protected:
  void SetUp() override {
    netsnmp_transport* t = netsnmp_transport_open_server("snmptrap", "udp:127.0.0.1:0");
    ASSERT_NE(t, nullptr);
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(t->sock, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    Port = ntohs(addr.sin_port);
    netsnmp_session tmpl_sess;
    snmp_sess_init(&tmpl_sess);
    tmpl_sess.version = SNMP_DEFAULT_VERSION;
    tmpl_sess.retries = SNMP_DEFAULT_RETRIES;
    tmpl_sess.timeout = SNMP_DEFAULT_TIMEOUT;
    tmpl_sess.callback = Input;
    tmpl_sess.callback_magic = &Got;
    tmpl_sess.isAuthoritative = SNMP_SESS_UNKNOWNAUTH;
    Sess = snmp_add(&tmpl_sess, t, nullptr, PostParse);
    ASSERT_NE(Sess, nullptr);
  }
  void TearDown() override {
    if (Sess) snmp_close(Sess);
  }

  // snmptrap as an agent with the MAC's engine ID; SHA and AES.
  void SendTrap(const std::string& AAuthPass, const std::string& APrivPass) {
    const orvtest::TSnmpAgent::TRun run = Agent.Run(
        "snmptrap", {"-v3", "-u", "alice", "-l", "authPriv", "-a", "SHA", "-A", AAuthPass, "-x", "AES",
                     "-X", APrivPass, "-e", "0x80009FD105001122334455",
                     "udp:127.0.0.1:" + std::to_string(Port), "0", ".1.3.6.1.6.3.1.1.5.4"});
    ASSERT_EQ(run.Code, 0) << run.Command << "\n" << run.Out;
  }

  // Reads until the library has parsed one more message (5 s at most).
  void ReadOne() {
    const int parses = Got.Parses;
    orvtest::WaitUntil(
        [&] {
          fd_set fds;
          FD_ZERO(&fds);
          int n = 0, block = 0;
          timeval tv{0, 100000};
          snmp_select_info(&n, &fds, &tv, &block);
          tv = {0, 100000};
          if (select(n, &fds, nullptr, nullptr, &tv) > 0) snmp_read(&fds);
          return Got.Parses != parses;
        },
        5000, std::chrono::microseconds(0));
    ASSERT_EQ(Got.Parses, parses + 1) << "no message parsed";
  }

  orvtest::TTempDir Dir{"orv-v3auth"};
  orvtest::TSnmpAgent Agent{Dir.Path()};  // snmptrap's configuration and engine boots
  int Port = 0;
  netsnmp_session* Sess = nullptr;
  TReceived Got;
};

TEST_F(V3Auth, SnmptrapTrapAuthenticatesOnlyWithTheRightPassPhrase) {
  ASSERT_NE(ovsnmp_add_user("alice", "00:11:22:33:44:55", 2, "authpass1", 2, "privpass1"),
            nullptr);

  SendTrap("wrongpass", "privpass1");
  ReadOne();
  EXPECT_NE(Got.LastParse, 0);
  EXPECT_EQ(Got.Refused, 1);
  EXPECT_EQ(Got.Traps, 0);

  SendTrap("authpass1", "privpass1");
  ReadOne();
  EXPECT_EQ(Got.LastParse, 0);
  EXPECT_EQ(Got.Traps, 1);
  EXPECT_EQ(Got.Oid, ".1.3.6.1.6.3.1.1.5.4");

  // Without the user the library has no keys for the sender.
  ASSERT_EQ(ovsnmp_del_user("alice", "00:11:22:33:44:55"), 0);
  SendTrap("authpass1", "privpass1");
  ReadOne();
  EXPECT_NE(Got.LastParse, 0);
  EXPECT_EQ(Got.Traps, 1);
}

}  // namespace
