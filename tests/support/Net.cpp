/*
 * Gives tests a private network namespace with loopback up, connects and inspects IPv4 loopback
 * sockets, and parses the kernel's TCP tables for the queues of a connection. ReadByPeer joins
 * both ends of a connection: the sender's unacknowledged count comes from its own socket, and the
 * receiver's queue is found in the tables by the swapped port pair.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace orvtest {

std::string EnterNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + strerror(errno);
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    why = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
  } else {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) why = std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
  }
  close(fd);
  return why;
}

int ConnectLoopback(int AType, int APort, int ARcvBuf) {
  int fd = socket(AF_INET, AType, 0);
  if (fd < 0) return -1;
  // Set before connect because TCP agrees the window scale in the handshake, and a later change
  // could not widen the window as far.
  if (ARcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ARcvBuf, sizeof ARcvBuf);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int LocalPort(int ASock) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (getsockname(ASock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

std::vector<TTcpSocket> TcpSockets(int ALocalPort, int ARemotePort) {
  std::vector<TTcpSocket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // "  0: 0100007F:04DA 0100007F:C350 01 00000000:00000000 ..." (ports in
      // hex after the last ':' of each address; tcp6 addresses are longer)
      char local[64], remote[64];
      unsigned state = 0;
      unsigned long tx = 0, rx = 0;
      // Skips the slot number, then reads both addresses, the hex state and the hex tx:rx queue
      // pair; a row yielding fewer than five fields is passed over.
      if (sscanf(line.c_str(), " %*d: %63s %63s %x %lx:%lx", local, remote, &state, &tx, &rx) != 5)
        continue;
      // E.g. "0100007F:04DA" gives hex 04DA, port 1242.
      auto port = [](const char* AAddr) { return int(strtol(strrchr(AAddr, ':') + 1, nullptr, 16)); };
      if (port(local) == ALocalPort && port(remote) == ARemotePort)
        sockets.push_back({int(state), long(tx), long(rx)});
    }
  }
  return sockets;
}

long ReceiveQueue(int ALocalPort, int ARemotePort) {
  const std::vector<TTcpSocket> sockets = TcpSockets(ALocalPort, ARemotePort);
  return sockets.empty() ? -1 : sockets.front().RxQueue;
}

int UnackedBytes(int ASock) {
  int unacked = 0;
  return ioctl(ASock, SIOCOUTQ, &unacked) == 0 ? unacked : -1;
}

bool ReadByPeer(int ASock) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(ASock, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return false;
  // Acknowledged first: a byte still on its way shows in neither queue.
  return UnackedBytes(ASock) == 0 && ReceiveQueue(ntohs(peer.sin_port), LocalPort(ASock)) == 0;
}

}  // namespace orvtest
