// Fixture of the trap-engine tests: a real engine on a MIB folder of its own
// (the standard modules and the test enterprise module), a real control
// server on an ephemeral loopback port with the application's message
// callback, frame clients, receivers on a free high UDP port, and the
// snmptrap command as the agent. The test thread drives the event loop.
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Files.h"
#include "FrameClient.h"
#include "Snmp.h"
#include "SnmpAgent.h"
#include "orvctrl/EventThread.h"

namespace orvctrl {
class TServer;
}

// White-box access to the engine (Snmp.h befriends it).
struct TSnmpProbe {
  static TSnmp::TReceiver& Receiver(TSnmp* AEngine, int AIndex) {
    return AEngine->FReceivers[AIndex];
  }
  static TSnmp::TModules* Modules(TSnmp* AEngine) { return AEngine->FModules; }
  // The read event of receiver AIndex firing with AEvent.
  static void ReadEvent(TSnmp* AEngine, int AIndex, short AEvent) {
    AEngine->RcvTrapHandler(AEngine->FReceivers[AIndex].Transport->sock, AEvent);
  }
  // Hands a message straight to the routing, as the library's input callback does.
  static void Input(TSnmp* AEngine, snmp_session* ASess, snmp_pdu* APdu,
                    TSnmp::TReceiver* AReceiver) {
    AEngine->SnmpInputHandler(0, ASess, 0, APdu, AReceiver);
  }
};

namespace orvtest {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Pump();
  bool PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs);

  // Log texts written since the test began (time stamps cut off).
  std::vector<std::string> Log() const;
  size_t CountLog(const std::string& AText) const;
  // Lines that begin with AHead and end with ATail.
  size_t CountLogAround(const std::string& AHead, const std::string& ATail) const;
  bool WaitLog(const std::string& AText, size_t ACount = 1, int ATimeoutMs = 5000);

  // A connected client past its greeting frames.
  std::unique_ptr<FrameClient> Client();
  // Sends a JSON command and waits until the engine has logged AExpect.
  void Command(FrameClient& AClient, const std::string& AJson, const std::string& AExpect);
  void Subscribe(FrameClient& AClient, const std::string& ACommunity);
  // The next decoded trap (MSG_COMMAND body) within ATimeoutMs; empty when none.
  std::string NextTrap(FrameClient& AClient, int ATimeoutMs = 5000);

  // Round trips that show that no decoded trap reached a client: a marker
  // goes after what must have sent none, and the client's frames are read up
  // to the marker; they fail when a decoded trap came first, or no marker.
  //
  // Here the marker is a trap that snmptrap sends (AOptions as SnmpTrap's
  // before " -- ": an SNMPv1 community or an SNMPv3 user of AClient's) to the
  // receiver of AHost: one receiver's socket is read in order and the
  // client's connection carries its frames in order, so a trap sent earlier
  // to that receiver would have reached the client first.
  ::testing::AssertionResult NoTrapBeforeTrap(FrameClient& AClient, const std::string& AOptions,
                                              const std::string& AHost = "127.0.0.1");
  // Here the marker is a log line logged now: whatever the test's thread had
  // the engine do before (a message handed straight to the routing, a trap
  // whose routing another client's marker has shown done) reached AClient
  // first.
  ::testing::AssertionResult NoTrapBeforeLine(FrameClient& AClient);
  // Reads AClient's frames up to the marker AMark: a trap with a value of
  // that text, or the log line of it.
  ::testing::AssertionResult NoTrapBefore(FrameClient& AClient, const std::string& AMark);
  // A marker text not used before in the test.
  std::string NextMark() { return "round-trip-" + std::to_string(++FMarks); }

  // Runs snmptrap towards the receivers with the given arguments (after the
  // version options), IPv4 unless AHost says otherwise.
  void SnmpTrap(const std::string& AArgs, const std::string& AHost = "127.0.0.1");
  // Runs another tool of the agent's (snmpget, snmpset, snmpinform) the same
  // way while the event loop goes on; its exit code and its output.
  struct TToolRun {
    int Code = -1;
    std::string Out;
  };
  TToolRun SnmpTool(const std::string& ATool, const std::string& AArgs,
                    const std::string& AHost = "127.0.0.1");
  // Subscribes AClient to an SNMPv3 user (command 5) and waits for its line.
  void SubscribeUser(FrameClient& AClient, const std::string& AName, const std::string& AMAC,
                     int AAuth, const std::string& AAuthPass, int APriv,
                     const std::string& APrivPass);
  // The UDP port of the most recent decoded trap's sender, from its body.
  static int SourcePort(const std::string& ABody);

  const orvctrl::TEventThread EventThread;  // the test's thread drives the loop
  TTempDir Temp{"orv-engine"};
  std::string Dir = Temp.Path();
  // The agent's tools read no configuration and no MIB; their engine state
  // stays in a folder of their own.
  TSnmpAgent Agent{Dir + "/agent"};
  event_base* Base = nullptr;
  TSnmp* Engine = nullptr;
  orvctrl::TServer* Srv = nullptr;
  int ControlPort = 0;
  int TrapPort = 0;

 private:
  int FMarks = 0;
};

// A UDP port free on both the IPv4 and the IPv6 any address.
int FreeUdpPort();

}  // namespace orvtest
