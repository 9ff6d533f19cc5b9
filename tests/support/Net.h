// Networking for tests and benchmarks: a network namespace of the process's
// own, for binding the gateway's fixed ports, and sockets on loopback.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace orvtest {

// Moves the process into a new network namespace and brings its loopback up.
// Returns the empty text on success, else why it failed.
std::string EnterNetworkNamespace();

// A socket of AType (SOCK_STREAM, SOCK_DGRAM) connected to 127.0.0.1:APort,
// with a receive buffer of ARcvBuf bytes set before connecting when not 0;
// -1 on failure.
int ConnectLoopback(int AType, int APort, int ARcvBuf = 0);
// The local port of an IPv4 socket; 0 when unknown.
int LocalPort(int ASock);
// One IPv4 TCP socket of this network namespace, as /proc/net/tcp shows it.
struct TTcpSocket {
  int State = 0;    // 1 established, 4 FIN-WAIT-1, 7 closed, ...
  long TxQueue = 0;  // bytes written and not yet acknowledged by the peer
};
// The sockets from local port ALocalPort to remote port ARemotePort; empty
// when there is none.
std::vector<TTcpSocket> TcpSockets(int ALocalPort, int ARemotePort);

}  // namespace orvtest

// In a GoogleTest test: skips it when AWhyNot (an expression giving the
// reason it cannot run, "" when it can) is not empty, saying it needs
// AWhat; under CI=true it fails instead, so a green CI always ran it.
#define ORV_SKIP_OR_FAIL(AWhyNot, AWhat)                                   \
  do {                                                                     \
    const std::string why_ = (AWhyNot);                                    \
    if (!why_.empty()) {                                                   \
      const char* ci_ = getenv("CI");                                      \
      if (ci_ && std::string(ci_) == "true") FAIL() << AWhat << ": " << why_; \
      GTEST_SKIP() << AWhat << ": " << why_;                               \
    }                                                                      \
  } while (0)
