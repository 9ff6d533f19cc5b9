// A fast SNMPv1 trap sender for load tests: traps are BER-encoded by the
// tests' own encoder (tests/support/Ber) and sent as plain UDP datagrams, no
// SNMP library and no process per trap.
#pragma once

#include <cstdint>
#include <string>

namespace clients {

// One SNMPv1 Trap-PDU with two bindings: AOidSeq = ASeq (INTEGER) and
// AOidText = AText (OCTET STRING). AGeneric/ASpecific as in the PDU.
struct TV1Trap {
  std::string Community = "public";
  std::string Enterprise = ".1.3.6.1.4.1.32473";
  int Generic = 2;  // linkDown
  int Specific = 0;
  std::string OidSeq = ".1.3.6.1.4.1.32473.1.1.1";
  std::string OidText = ".1.3.6.1.4.1.32473.1.1.2";
  std::string Text;

  std::string Encode(int32_t ASeq) const;  // the whole datagram
};

// A UDP socket aimed at 127.0.0.1:APort.
class TV1Sender {
 public:
  explicit TV1Sender(int APort = 162);
  ~TV1Sender();
  TV1Sender(const TV1Sender&) = delete;
  TV1Sender& operator=(const TV1Sender&) = delete;

  bool Send(const std::string& ADatagram);

 private:
  int FSock = -1;
};

}  // namespace clients
