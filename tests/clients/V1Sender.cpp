#include "V1Sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace clients {

namespace {

std::string Length(size_t ALen) {
  std::string out;
  if (ALen < 0x80) return std::string(1, char(ALen));
  for (size_t n = ALen; n; n >>= 8) out.insert(out.begin(), char(n & 0xFF));
  return std::string(1, char(0x80 | out.size())) + out;
}

std::string Tlv(unsigned char ATag, const std::string& AValue) {
  return std::string(1, char(ATag)) + Length(AValue.size()) + AValue;
}

// Two's complement, shortest form.
std::string Integer(unsigned char ATag, int64_t AValue) {
  std::string out;
  for (;;) {
    out.insert(out.begin(), char(AValue & 0xFF));
    int64_t rest = AValue >> 8;
    bool sign = (out[0] & 0x80) != 0;
    if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
    AValue = rest;
  }
  return Tlv(ATag, out);
}

std::string Oid(const std::string& AText) {
  std::vector<unsigned long> ids;
  for (size_t at = 0; at < AText.size();) {
    size_t dot = AText.find('.', at);
    if (dot == std::string::npos) dot = AText.size();
    if (dot > at) ids.push_back(strtoul(AText.substr(at, dot - at).c_str(), nullptr, 10));
    at = dot + 1;
  }
  std::string out(1, char(ids.at(0) * 40 + ids.at(1)));
  for (size_t i = 2; i < ids.size(); ++i) {
    std::string sub(1, char(ids[i] & 0x7F));
    for (unsigned long n = ids[i] >> 7; n; n >>= 7) sub.insert(sub.begin(), char(0x80 | (n & 0x7F)));
    out += sub;
  }
  return Tlv(0x06, out);
}

}  // namespace

std::string TV1Trap::Encode(int32_t ASeq) const {
  std::string binds = Tlv(0x30, Oid(OidSeq) + Integer(0x02, ASeq)) +
                      Tlv(0x30, Oid(OidText) + Tlv(0x04, Text));
  std::string pdu = Oid(Enterprise) + Tlv(0x40, std::string("\x7f\x00\x00\x01", 4)) +
                    Integer(0x02, Generic) + Integer(0x02, Specific) + Integer(0x43, 100) +
                    Tlv(0x30, binds);
  return Tlv(0x30, Integer(0x02, 0) + Tlv(0x04, Community) + Tlv(0xA4, pdu));
}

TV1Sender::TV1Sender(int APort) {
  FSock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(APort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
