/*
 * Builds SNMPv1 trap datagrams with the tests' BER helpers and sends them as UDP datagrams to
 * loopback; if socket or connect fails, FSock stays -1 and every Send returns false.
 */
#include "V1Sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Ber.h"

namespace clients {

std::string TV1Trap::Encode(int32_t ASeq) const {
  using namespace orvtest::ber;
  return V1Trap(Community, Enterprise, Generic, Specific,
                Binding(OidSeq, Integer(0x02, ASeq)) + Binding(OidText, Tlv(0x04, Text)));
}

TV1Sender::TV1Sender(int APort) {
  FSock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Closing on a failed connect leaves -1, which Send and the destructor both check.
  if (FSock >= 0 && connect(FSock, (sockaddr*)&addr, sizeof(addr)) != 0) {
    close(FSock);
    FSock = -1;
  }
}

TV1Sender::~TV1Sender() {
  if (FSock >= 0) close(FSock);
}

bool TV1Sender::Send(const std::string& ADatagram) {
  return FSock >= 0 && send(FSock, ADatagram.data(), ADatagram.size(), 0) == ssize_t(ADatagram.size());
}

}  // namespace clients
