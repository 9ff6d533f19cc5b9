// SNMPv3 traps for the benchmark: authPriv (HMAC-SHA-96, AES-128) from an
// engine of the benchmark's own, built, encrypted and authenticated anew for
// every send so that each carries its send time.
#pragma once

#include <cstdint>
#include <string>

#include "Sender.h"

namespace bench {

// What every benchmark user shares: its agent's MAC (so one engine ID) and
// its two pass phrases.
extern const char kV3Mac[];
extern const char kV3AuthPass[];
extern const char kV3PrivPass[];

// The engine ID the gateway derives from kV3Mac (0x80009FD1, 5, the MAC),
// as 0x and hex digits.
std::string V3EngineIdHex();
// The SHA-1 master key (Ku) of a pass phrase, as 0x and hex digits: what
// snmptrapd's createUser -m takes.
std::string V3MasterKeyHex(const std::string& APass);
// The name of user AIndex: names of one length, so the later sort last in
// the SNMP library's list of users.
std::string V3UserName(int AIndex);
// The gateway's subscription element for user AIndex (command 5).
std::string V3UserElement(int AIndex);

// An SNMPv2-Trap coldStart (sysUpTime.0, snmpTrapOID.0 and the stamped
// binding) of AUser, engine boots 1 and its time counted from construction.
class TV3TrapDatagram : public TStampedDatagram {
 public:
  explicit TV3TrapDatagram(const std::string& AUser);
  const std::string& At(long long ANowNs) override;

 private:
  std::string FUser;
  std::string FEngine;                // the engine ID's bytes
  unsigned char FAuthKey[20] = {};    // localized for FEngine
  unsigned char FPrivKey[20] = {};    // its first 16 bytes are the AES key
  long long FStartNs = 0;
  uint64_t FSalt = 0;
  int FMsgId = 0;
  std::string FBytes;
};

}  // namespace bench
