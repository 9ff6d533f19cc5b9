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
// One TCP socket of this network namespace, as /proc/net/tcp and tcp6 show it.
struct TTcpSocket {
  int State = 0;     // 1 established, 4 FIN-WAIT-1, 7 closed, 10 listening, ...
  long TxQueue = 0;  // bytes written and not yet acknowledged by the peer
  long RxQueue = 0;  // bytes received and not yet read; a listener's connections waiting
};
// The sockets from local port ALocalPort to remote port ARemotePort (0 for
// a listener); empty when there is none.
std::vector<TTcpSocket> TcpSockets(int ALocalPort, int ARemotePort);
// True once the program at the far end of the loopback TCP connection ASock
// has read everything sent on it: the peer's kernel has acknowledged every
// byte (SIOCOUTQ is 0) and the peer's receive queue is empty.
bool ReadByPeer(int ASock);
// Bytes sent on ASock that the peer's kernel has not acknowledged; -1 on error.
int UnackedBytes(int ASock);
// The receive queue (RxQueue) of the socket from ALocalPort to ARemotePort;
// -1 when there is no such socket.
long ReceiveQueue(int ALocalPort, int ARemotePort);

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
