// Shared pieces of the misbehaving-client tests: the gateway under the
// service runner in a namespace of the test's own (the end-to-end harness),
// clients that stop reading, and what /proc tells about the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "Client.h"
#include "Files.h"
#include "Gateway.h"
#include "Net.h"
#include "Proc.h"

namespace clients {

using e2e::Url;
using orvtest::Count;
using orvtest::FdList;
using orvtest::LocalPort;
using orvtest::OpenFds;

// The gateway program's process: the one running ADir/orvtrap from ADir.
inline pid_t ProgramPid(const std::string& ADir) { return orvtest::FindProcess(ADir + "/orvtrap", ADir); }
inline long VmRssKb(pid_t APid) { return orvtest::StatusKb(APid, "VmRSS"); }  // -1 when unknown
inline long VmHwmKb(pid_t APid) { return orvtest::StatusKb(APid, "VmHWM"); }  // peak resident set
// The fewest OpenFds seen until it is at most AWant or ATimeoutMs pass (the
// log opens its file for each line, and a session's socket closes just after
// its DONE line).
int SettledFds(pid_t APid, int AWant, int ATimeoutMs = 3000);

// A raw TCP connection to 127.0.0.1:APort; a receive buffer of ARcvBuf bytes
// (when not 0) is set before connecting, so the kernel absorbs little; -1 on
// failure.
inline int ConnectRaw(int ARcvBuf = 0, int APort = 1242) {
  return orvtest::ConnectLoopback(SOCK_STREAM, APort, ARcvBuf);
}
// Reads until the peer ends the connection or ATimeoutMs pass; the count of
// bytes read is added to ABytes, the bytes to AData when it is given.
// Returns 0 for the peer's FIN, the error that ended the receive
// (ECONNRESET for a reset), or -1 on time-out.
int ReadToEnd(int ASock, int ATimeoutMs, size_t* ABytes, std::string* AData = nullptr);
// The gateway's sockets to the client socket AClient (/proc/net/tcp of the
// test's namespace).
inline std::vector<orvtest::TTcpSocket> GatewaySockets(int AClient) {
  return orvtest::TcpSockets(1242, LocalPort(AClient));
}
// Takes the complete frames at the start of AIn off it into AFrames; false
// when a frame is broken.
bool TakeFrames(std::string& AIn, std::vector<orvtest::TFrame>& AFrames);
// Raises the soft limit of open descriptors to at least AWant (as far as the
// hard limit allows); the gateway started afterwards inherits it.
void RaiseFdLimit(unsigned long AWant);

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Connects and reads the two hand-shake frames.
  void Connect(e2e::TClient& AClient);
  // Subscribes AClient to ACommunity and waits for the gateway's confirmation.
  void Subscribe(e2e::TClient& AClient, const std::string& ACommunity);

  e2e::TGateway G;
};

// The sanitizer's quarantine holds freed memory back for a while (256 MB by
// default) and would show as growth; with a small one freed memory is
// reused, so the gateway's resident set shows what it really keeps.
class SmallQuarantineTest : public ClientsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  std::string FOldAsan;
  bool FHadAsan = false;
};

}  // namespace clients
