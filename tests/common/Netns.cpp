/*
 * Moves the process into its own network namespace and brings loopback up there, returning the
 * failed step with errno as text, or empty text.
 */
#include "Netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvtest {

std::string EnterNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + strerror(errno);
  ifreq ifr{};
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  // Reading the flags first keeps the other flags when UP and RUNNING are added.
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    why = std::string("SIOCGIFFLAGS lo: ") + strerror(errno);
  } else {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) why = std::string("SIOCSIFFLAGS lo: ") + strerror(errno);
  }
  close(fd);
  return why;
}

}  // namespace orvtest
