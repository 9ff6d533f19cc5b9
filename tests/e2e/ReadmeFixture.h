// What the README checks share: the examples and tables of README.md and
// docs/PROTOCOL.md as the tests read them, and a gateway with two clients.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"

namespace e2e {

// A document of the source tree, by its path below the top ("README.md").
std::string Doc(const std::string& APath);

// The body rows of ADoc's table whose header line begins with AHeader, each
// as its cells (trimmed); empty when there is no such table.
std::vector<std::vector<std::string>> DocTable(const std::string& ADoc, const std::string& AHeader);
// The texts between backticks in ACell, in order.
std::vector<std::string> CodesOf(const std::string& ACell);
// The first of them, or ACell itself when it has none.
std::string CodeOf(const std::string& ACell);

// The lines of the indented block that follows the first line of ADoc
// holding AMark, their indentation cut off.
std::vector<std::string> DocBlockAfter(const std::string& ADoc, const std::string& AMark);

// snmptrap's words for an SNMPv3 authPriv linkUp of the user opsuser (MAC
// 00:11:22:33:44:55) to ATo; AOverride replaces the words after the options
// it names ("-u", "-A", ...) or adds them.
std::vector<std::string> V3Args(const std::vector<std::string>& AOverride = {},
                                const std::string& ATo = "127.0.0.1:162");
// The command 5 that subscribes that user.
extern const char kSubscribeOpsUser[];

// A line of the -13 table of README.md as the gateway logs it: the warning
// before the cell's text.
std::string SnmpV3Warning(const std::string& ACode);

// Sends command 8 on AClient and returns the log lines it reads before the
// answer (those it had read already are not among them); the answer comes
// once the gateway has read everything AClient sent before it.
std::vector<std::string> LinesUntilAnswer(TClient& AClient);

// The gateway under the service runner, with clients A and B past their
// greeting.
class TReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  static void Connect(TClient& AClient);

  // Sends an SNMPv1 trap with snmptrap's words AArgs from the fixed source
  // port kPort (a line of the documents shows that port).
  void V1Trap(const std::vector<std::string>& AArgs);
  // The same as a coldStart from the agent 192.0.2.99 with ABindings.
  void ColdStart(const std::string& ACommunity, const std::vector<std::string>& ABindings);
  // Subscribes AClient to ACommunity and waits for its line.
  static void Subscribe(TClient& AClient, const std::string& ACommunity);
  // Subscribes A to the user opsuser (kSubscribeOpsUser) and waits for its keys.
  void SubscribeOpsUser();
  // Sends a coldStart to the community "marker", to which AClient is
  // subscribed, and returns the log lines AClient reads before that trap
  // arrives, its own `sent to` line for the marker (checked) left out: the
  // trap receiver reads datagrams in order, so these are all the lines of
  // the IPv4 datagrams sent before it.
  std::vector<std::string> LinesUntilMarkerTrap(TClient& AClient);

  static const int kPort = 50162;
  TGateway G;
  TClient A, B;
};

}  // namespace e2e
