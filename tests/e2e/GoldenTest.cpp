// The bytes the gateway gives out, end to end: one fixed run of traps of
// every kind to three clients, whose whole frame streams, the program's
// standard output and its log file are compared with the files under
// tests/e2e/golden/ (see Golden.h for what is normalised and for
// ORV_GOLDEN_UPDATE=1, which rewrites them).
//
// Each step waits until its last frame or log line has arrived before the
// next one starts, so every stream has one order only. Every trap leaves
// snmptrap from a source port of its own, so the ports in the decoded traps
// and in the debug dump are fixed too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Gateway.h"
#include "Golden.h"

namespace {

using TArgs = std::vector<std::string>;

const std::string kEngineID = "0x80009FD105001122334455";  // the agent's MAC 00:11:22:33:44:55
const std::string kMac = "00:11:22:33:44:55";
const TArgs kShaUser = {"-u", "shauser", "-l", "authPriv", "-a", "SHA", "-A", "shaauth-pass",
                        "-x", "AES", "-X", "shapriv-pass"};
const TArgs kMd5User = {"-u", "md5user", "-l", "authNoPriv", "-a", "MD5", "-A", "md5auth-pass"};
// The same users as elements of a subscription command.
const std::string kShaSubscription = R"({"name": "shauser", "mac": ")" + kMac +
                                     R"(", "auth_type": 2, "auth_pass": "shaauth-pass",)"
                                     R"( "priv_type": 2, "priv_pass": "shapriv-pass"})";
const std::string kMd5Subscription = R"({"name": "md5user", "mac": ")" + kMac +
                                     R"(", "auth_type": 1, "auth_pass": "md5auth-pass"})";

const std::string kTest = ".1.3.6.1.4.1.40913";     // the fixture modules' enterprise
const std::string kObjects = kTest + ".1.1";         // their objects
const std::string kSnmpTraps = ".1.3.6.1.6.3.1.1.5";  // the generic traps

// A text of about ASize bytes that shows where it is cut.
std::string LongText(size_t ASize) {
  std::string text;
  for (int i = 0; text.size() < ASize; ++i) text += "<" + std::to_string(i) + ">";
  return text;
}

class GoldenE2E : public ::testing::Test {
 protected:
  void SetUp() override { E2E_ENTER_NAMESPACE(); }

  // Connects and waits for the client's own CONNECT line and its status.
  void Connect(golden::TRecorder& AClient) {
    ASSERT_TRUE(AClient.Connect(1242, 60000)) << Service.Reports();
    const std::string port = std::to_string(AClient.LocalPort());
    Normaliser.Name("tcp", port);
    ASSERT_TRUE(AClient.WaitLog("* CONNECT: raw://127.0.0.1:" + port)) << Why();
    ASSERT_TRUE(AClient.WaitID(4)) << Why();
  }

  // One trap with snmptrap, AArgs after its source address: each trap leaves
  // from the next port of its own, so the ports that the gateway reports are
  // known.
  void Send(const TArgs& AArgs, bool AIPv6 = false) {
    const std::string port = std::to_string(FNextPort++);
    TArgs args{AIPv6 ? "--clientaddr=[::1]:" + port : "--clientaddr=127.0.0.1:" + port,
               "--clientaddrUsesPort=yes"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    ASSERT_TRUE(G.SendTrap(args)) << e2e::ReadFile(G.Dir + "/snmptrap.out");
  }
  // SNMPv1: community, enterprise, generic and specific trap, then varbind
  // triples (OID, type, value); the agent's uptime is fixed.
  void V1(const std::string& ACommunity, const std::string& AEnterprise, int AGeneric,
          int ASpecific, const TArgs& AVarbinds = {}, bool AIPv6 = false) {
    TArgs args{"-v", "1", "-c", ACommunity, AIPv6 ? "udp6:[::1]:162" : "127.0.0.1:162",
               AEnterprise, "127.0.0.1", std::to_string(AGeneric), std::to_string(ASpecific),
               "12345"};
    args.insert(args.end(), AVarbinds.begin(), AVarbinds.end());
    Send(args, AIPv6);
  }
  // SNMPv3 from the agent of kEngineID: the user's arguments, the trap OID,
  // then varbind triples.
  void V3(const TArgs& AUser, const std::string& ATrapOID, const TArgs& AVarbinds = {}) {
    TArgs args{"-v", "3", "-e", kEngineID};
    args.insert(args.end(), AUser.begin(), AUser.end());
    args.insert(args.end(), {"127.0.0.1:162", "12345", ATrapOID});
    args.insert(args.end(), AVarbinds.begin(), AVarbinds.end());
    Send(args);
  }

  // What to look at when a wait fails.
  std::string Why() const {
    return "faults: [" + A.Fault + "] [" + B.Fault + "] [" + C.Fault + "]\nlog:\n" + G.Log() +
           "\nrunner:\n" + Service.Reports();
  }

  e2e::TGateway G;
  golden::TService Service{G};
  golden::TRecorder A, B, C;
  golden::TNormaliser Normaliser;

 private:
  int FNextPort = 20001;
};

TEST_F(GoldenE2E, EveryByteOfAFixedRun) {
  ASSERT_TRUE(Service.Start());
  ASSERT_NO_FATAL_FAILURE(Connect(A));
  ASSERT_NO_FATAL_FAILURE(Connect(B));
  ASSERT_NO_FATAL_FAILURE(Connect(C));

  // Subscriptions: "public" and one SNMPv3 user shared by A and B, a second
  // user of B's own, "ops" of C alone; a removal that finds nothing.
  ASSERT_TRUE(A.Command(R"({"cmd": 5, "user": [{"community": "public"}, )" + kShaSubscription +
                        "]}"));
  ASSERT_TRUE(A.WaitLog("assigned to SNMP user 'shauser:" + kMac + "' [CREATE]")) << Why();
  ASSERT_TRUE(B.Command(R"({"cmd": 5, "user": [{"community": "public"}, )" + kShaSubscription +
                        ", " + kMd5Subscription + "]}"));
  ASSERT_TRUE(B.WaitLog("assigned to SNMP user 'md5user:" + kMac + "' [CREATE]")) << Why();
  ASSERT_TRUE(C.Command(R"({"cmd": 5, "user": [{"community": "ops"}]})"));
  ASSERT_TRUE(C.WaitLog("assigned to SNMP community 'ops' [CREATE]")) << Why();
  ASSERT_TRUE(B.Command(R"({"cmd": 7, "user": [{"community": "nosuch"}]})"));
  ASSERT_TRUE(B.WaitLog("SNMP community 'nosuch' could not remove (Not found)")) << Why();
  ASSERT_TRUE(A.Command(R"({"cmd": 8})"));
  ASSERT_TRUE(A.WaitID(3)) << Why();

  // SNMPv1 generic traps to A and B: coldStart; linkDown with bindings of
  // many types; warmStart over IPv6.
  V1("public", ".1.3.6.1.4.1.32473", 0, 0);
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();
  V1("public", ".1.3.6.1.4.1.32473", 2, 0,
     {".1.3.6.1.2.1.2.2.1.1.2", "i", "2",                           // INTEGER
      ".1.3.6.1.2.1.2.2.1.7.2", "i", "2",                           // INTEGER with enum
      ".1.3.6.1.2.1.1.3.0", "t", "12345",                           // Timeticks
      kObjects + ".2.0", "s", R"(a "quoted" \ text)",               // DisplayString
      kObjects + ".99.0", "s", R"(say "hi" \ back\slash)",          // STRING of no MIB
      kObjects + ".7.0", "x", "01 02 0A FF",                        // Hex-STRING
      kObjects + ".6.0", "o", kTest + ".1.2.1",                     // OID
      kObjects + ".4.0", "a", "192.0.2.1",                          // IpAddress
      kObjects + ".5.0", "c", "42"});                               // Counter32
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();
  V1("public", ".1.3.6.1.4.1.32473", 1, 0, {}, true);
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();

  // SNMPv1 enterprise-specific traps of the fixture modules: one module; two
  // modules (the third has no such trap); three modules, to C alone.
  V1("public", kTest + ".2", 6, 1,
     {kObjects + ".1.0", "i", "7", kObjects + ".2.0", "s", "alarm text"});
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();
  V1("public", kTest, 6, 2, {kObjects + ".1.0", "i", "8"});
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();
  V1("ops", kTest, 6, 1, {kObjects + ".1.0", "i", "9"});
  ASSERT_TRUE(C.WaitID(3)) << Why();

  // SNMPv3: authPriv (SHA/AES) to A and B, authNoPriv (MD5) to B.
  V3(kShaUser, kTest + ".1.2.2",
     {kObjects + ".1.0", "i", "3", kObjects + ".3.0", "i", "1", kObjects + ".4.0", "a", "10.0.0.1",
      kObjects + ".5.0", "c", "7"});
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();
  V3(kMd5User, kSnmpTraps + ".4", {".1.3.6.1.2.1.2.2.1.1.3", "i", "3"});
  ASSERT_TRUE(B.WaitID(3)) << Why();

  // Dropped: unknown community, SNMPv2c, unknown enterprise, unknown
  // specific trap, generic trap 7, unknown SNMPv3 trap OID.
  V1("nobody", ".1.3.6.1.4.1.32473", 0, 0);
  ASSERT_TRUE(A.WaitLog("[-1002]")) << Why();
  Send({"-v", "2c", "-c", "public", "127.0.0.1:162", "12345", kSnmpTraps + ".1"});
  ASSERT_TRUE(A.WaitLog("[-1003]")) << Why();
  V1("public", ".1.3.6.1.4.1.32473", 6, 1);
  ASSERT_TRUE(A.WaitLog("[-1004]")) << Why();
  V1("public", kTest + ".2", 6, 9);
  ASSERT_TRUE(A.WaitLog("[-1008]")) << Why();
  V1("public", ".1.3.6.1.4.1.32473", 7, 0);
  ASSERT_TRUE(A.WaitLog("[-1006]")) << Why();
  V3(kShaUser, ".1.3.6.1.4.1.32473.0.1");
  ASSERT_TRUE(A.WaitLog("[-1007]")) << Why();

  // Debug on for two dropped traps (their dumps, a value cut), then off.
  ASSERT_TRUE(A.Command(R"({"cmd": 9, "options": {"debug": 1}})"));
  ASSERT_TRUE(A.WaitID(3)) << Why();
  V1("nobody", kTest + ".2", 6, 1,
     {kObjects + ".1.0", "i", "5", kObjects + ".2.0", "s", LongText(150)});
  ASSERT_TRUE(A.WaitLog("[-1002]")) << Why();
  V3(kShaUser, ".1.3.6.1.4.1.32473.0.2", {kObjects + ".1.0", "i", "6"});
  ASSERT_TRUE(A.WaitLog("[-1007]")) << Why();
  ASSERT_TRUE(A.Command(R"({"cmd": 9, "options": {"debug": 0}})"));
  ASSERT_TRUE(A.WaitID(3)) << Why();

  // A long value: a frame of several KB to A and B.
  V1("public", kTest + ".2", 6, 1,
     {kObjects + ".1.0", "i", "1", kObjects + ".99.0", "s", LongText(6000)});
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();

  // A virtual module and a trap only it knows.
  ASSERT_TRUE(A.Command(R"({"cmd": 12, "vmodule": [{"oid": ".1.3.6.1.4.1.32473.99",)"
                        R"( "name": "GOLDEN", "vtrap": [{"oid": ".1.3.6.1.4.1.32473.99.5",)"
                        R"( "name": "goldenEvent"}]}]})"));
  ASSERT_TRUE(A.WaitLog("[VIRTUAL]")) << Why();
  V1("public", ".1.3.6.1.4.1.32473.99", 6, 5, {kObjects + ".1.0", "i", "99"});
  ASSERT_TRUE(A.WaitID(3) && B.WaitID(3)) << Why();

  // "*" takes every SNMPv1 trap for B while it stands.
  ASSERT_TRUE(B.Command(R"({"cmd": 5, "user": [{"community": "*"}]})"));
  ASSERT_TRUE(B.WaitLog("assigned to SNMP community '*' [CREATE]")) << Why();
  V1("nobody", kSnmpTraps, 0, 0);
  ASSERT_TRUE(B.WaitID(3)) << Why();
  ASSERT_TRUE(B.Command(R"({"cmd": 7, "user": [{"community": "*"}]})"));
  ASSERT_TRUE(B.WaitLog("SNMP community '*' removed")) << Why();

  // C's own log text, then C leaves: its "ops" has no session left.
  ASSERT_TRUE(C.SendMessage(0, std::string("Hello from the third client, 100% plain") + '\0'));
  ASSERT_TRUE(C.WaitLog("Hello from the third client")) << Why();
  C.Shutdown();
  ASSERT_TRUE(A.WaitLog("SNMP community 'ops' removed")) << Why();
  ASSERT_TRUE(C.ReadToClose()) << Why();
  V1("ops", kTest, 6, 1);
  ASSERT_TRUE(A.WaitLog("[-1002]")) << Why();

  // The service manager's stop: the shut-down lines reach A and B.
  ASSERT_EQ(Service.Stop(), 0) << Service.Reports();
  ASSERT_TRUE(A.ReadToClose()) << Why();
  ASSERT_TRUE(B.ReadToClose()) << Why();

  golden::ExpectGolden("client-a.frames", Normaliser.Text(A.Transcript()));
  golden::ExpectGolden("client-b.frames", Normaliser.Text(B.Transcript()));
  golden::ExpectGolden("client-c.frames", Normaliser.Text(C.Transcript()));
  golden::ExpectGolden("stdout.txt", Normaliser.Text(Service.Output()));
  golden::ExpectGolden("orvtrap.log", Normaliser.LogFile(G.Log()));
}

}  // namespace
