#include "Net.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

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
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    // "  0: 0100007F:04DA 0100007F:C350 01 00000000:00000000 ..."
    unsigned local = 0, remote = 0, state = 0;
    unsigned long tx = 0;
    if (sscanf(line.c_str(), " %*d: %*x:%x %*x:%x %x %lx", &local, &remote, &state, &tx) != 4) continue;
    if (int(local) == ALocalPort && int(remote) == ARemotePort)
      sockets.push_back({int(state), long(tx)});
  }
  return sockets;
}

}  // namespace orvtest
