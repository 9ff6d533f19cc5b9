/*
 * Derives the benchmark's engine ID, keys and user names, and builds every SNMPv3 trap byte by
 * byte with the BER helpers. The SNMP library is used only to derive keys, encrypt with AES and
 * compute the HMAC. The gateway and the daemon are given the same engine, users and keys that
 * TV3TrapDatagram signs with, so both can authenticate and decrypt its traps. The constructor
 * localizes both keys once. Each At call then encrypts the scoped PDU, assembles the message with
 * a zeroed MAC and writes in the MAC computed over those bytes.
 */
#include "V3Trap.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/keytools.h>
#include <net-snmp/library/scapi.h>
#include <net-snmp/library/transform_oids.h>

#include <cstdio>
#include <stdexcept>

#include "BenchProc.h"
#include "Ber.h"

namespace bench {

const char kV3Mac[] = "02:00:00:00:00:01";
const char kV3AuthPass[] = "bench-auth-pass";
const char kV3PrivPass[] = "bench-priv-pass";

namespace {

using namespace orvtest::ber;

// The zero placeholder and the span later overwritten are both exactly this many bytes of the
// HMAC-SHA-1 output.
const size_t kMacLen = 12;   // HMAC-SHA-96
// Eight salt bytes follow four of boots and four of time, making the 16-byte AES IV.
const size_t kSaltLen = 8;

// Two uppercase digits per byte, so an empty input gives just "0x".
std::string Hex(const unsigned char* AData, size_t ALen) {
  std::string out = "0x";
  char b[3];
  for (size_t i = 0; i < ALen; ++i) {
    snprintf(b, sizeof b, "%02X", AData[i]);
    out += b;
  }
  return out;
}

// The master key of APass, then (AEngine given) localized for it.
void Key(const std::string& APass, const std::string& AEngine, unsigned char (&AKey)[20]) {
  unsigned char ku[64], kul[64];  // the library wants room for its longest hash
  size_t kuLen = sizeof ku, len = sizeof kul;
  if (generate_Ku(usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN,
                  reinterpret_cast<const u_char*>(APass.data()), APass.size(), ku, &kuLen) !=
      SNMPERR_SUCCESS)
    throw std::runtime_error("generate_Ku failed");
  // With no engine the unlocalized Ku is kept, which is what createUser -m expects.
  if (AEngine.empty()) {
    // SHA-1 yields 20 bytes, so this copies the whole digest.
    std::copy(ku, ku + sizeof AKey, AKey);
    return;
  }
  if (generate_kul(usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN,
                   reinterpret_cast<const u_char*>(AEngine.data()), AEngine.size(), ku, kuLen, kul,
                   &len) != SNMPERR_SUCCESS)
    throw std::runtime_error("generate_kul failed");
  std::copy(kul, kul + sizeof AKey, AKey);
}

// Most significant byte first, e.g. 1 gives the bytes 00 00 00 01.
std::string BigEndian32(uint32_t AValue) {
  return {char(AValue >> 24), char(AValue >> 16), char(AValue >> 8), char(AValue)};
}

// 0x80009FD1 (enterprise 40913 | 0x80000000), format 5, the six bytes of kV3Mac.
std::string Engine() {
  std::string id("\x80\x00\x9F\xD1\x05", 5);
  // sizeof kV3Mac is 18 with its NUL, so offsets 0, 3, …, 15 read six pairs; "02" at offset 0
  // becomes the byte 0x02.
  for (size_t at = 0; at < sizeof kV3Mac; at += 3) id += char(std::stoi(std::string(kV3Mac + at, 2), nullptr, 16));
  return id;
}

// The agent's clock, one for the whole run: the gateway keeps the latest time
// it saw from the engine ID, so a clock that started again for a later group
// of users would put that group's traps outside its time window.
long long AgentStartNs() {
  // A function-local static is set once, on the first call, and every later datagram shares it.
  static const long long start = NowNs();
  return start;
}

}  // namespace

std::string V3EngineIdHex() {
  const std::string id = Engine();
  return Hex(reinterpret_cast<const unsigned char*>(id.data()), id.size());
}

std::string V3MasterKeyHex(const std::string& APass) {
  unsigned char ku[20];
  Key(APass, "", ku);
  return Hex(ku, sizeof ku);
}

// Index 42 gives bench00042; indexes above 99999 get longer names.
std::string V3UserName(int AIndex) {
  char name[32];
  snprintf(name, sizeof name, "bench%05d", AIndex);
  return name;
}

std::string V3UserElement(int AIndex) {
  return std::string("{\"name\": \"") + V3UserName(AIndex) + "\", \"mac\": \"" + kV3Mac +
         "\", \"auth_type\": 2, \"auth_pass\": \"" + kV3AuthPass +
         "\", \"priv_type\": 2, \"priv_pass\": \"" + kV3PrivPass + "\"}";
}

// The keys depend only on the pass phrases and the engine, so they are localized once here, not
// per send.
TV3TrapDatagram::TV3TrapDatagram(const std::string& AUser)
    : FUser(AUser), FEngine(Engine()), FStartNs(AgentStartNs()) {
  Key(kV3AuthPass, FEngine, FAuthKey);
  Key(kV3PrivPass, FEngine, FPrivKey);
}

const std::string& TV3TrapDatagram::At(long long ANowNs) {
  // Whole seconds since the agent's start, e.g. 2.5 s gives time 2 and a sysUpTime of 200
  // hundredths.
  const uint32_t boots = 1, time = uint32_t((ANowNs - FStartNs) / 1000000000LL);
  char stamp[32];
  // Zero-padded to 19 digits, so every stamp has the same length.
  snprintf(stamp, sizeof stamp, "%019lld", ANowNs);
  const std::string bindings =
      Binding(".1.3.6.1.2.1.1.3.0", Integer(0x43, time * 100)) +
      Binding(".1.3.6.1.6.3.1.1.4.1.0", Oid(".1.3.6.1.6.3.1.1.5.1")) +
      Binding(".1.3.6.1.4.1.32473.1.1.0", Tlv(0x04, stamp));
  // The request id is ++FMsgId, and the header's message id reuses that same value.
  const std::string scoped =
      Tlv(0x30, Tlv(0x04, FEngine) + Tlv(0x04, "") +
                    Tlv(0xA7, Integer(0x02, ++FMsgId) + Integer(0x02, 0) + Integer(0x02, 0) +
                                  Tlv(0x30, bindings)));

  // AES-128 in CFB mode, its IV the engine's boots and time and the salt.
  ++FSalt;
  std::string salt;
  // The counter goes in big-endian, so the first datagram's salt is seven zeros and then 1.
  for (int i = 7; i >= 0; --i) salt += char(FSalt >> (8 * i));
  std::string iv = BigEndian32(boots) + BigEndian32(time) + salt;
  // CFB output is as long as its input, so the buffer is sized to the plaintext.
  std::string encrypted(scoped.size(), '\0');
  size_t encryptedLen = encrypted.size();
  if (sc_encrypt(usmAESPrivProtocol, USM_PRIV_PROTO_AES_LEN, FPrivKey, 16,
                 reinterpret_cast<u_char*>(&iv[0]), iv.size(),
                 reinterpret_cast<const u_char*>(scoped.data()), scoped.size(),
                 reinterpret_cast<u_char*>(&encrypted[0]), &encryptedLen) != SNMPERR_SUCCESS)
    throw std::runtime_error("sc_encrypt failed");
  encrypted.resize(encryptedLen);

  const std::string security =
      Tlv(0x30, Tlv(0x04, FEngine) + Integer(0x02, boots) + Integer(0x02, time) + Tlv(0x04, FUser) +
                    Tlv(0x04, std::string(kMacLen, '\0')) + Tlv(0x04, salt));
  const std::string header = Tlv(0x30, Integer(0x02, FMsgId) + Integer(0x02, 65507) +
                                           Tlv(0x04, std::string(1, '\x03')) + Integer(0x02, 3));
  FBytes = Tlv(0x30, Integer(0x02, 3) + header + Tlv(0x04, security) + Tlv(0x04, encrypted));

  // HMAC-SHA-96 over the whole message, written where its zeros stand.
  const size_t macAt = FBytes.find(security) + security.size() - (2 + kSaltLen) - kMacLen;
  unsigned char mac[kMacLen];
  size_t macLen = sizeof mac;
  // The hash covers the message with its MAC field still zero; a macLen of 12 keeps only the first
  // 12 bytes.
  if (sc_generate_keyed_hash(usmHMACSHA1AuthProtocol, USM_AUTH_PROTO_SHA_LEN, FAuthKey,
                             sizeof FAuthKey, reinterpret_cast<const u_char*>(FBytes.data()),
                             FBytes.size(), mac, &macLen) != SNMPERR_SUCCESS)
    throw std::runtime_error("sc_generate_keyed_hash failed");
  // Same length replaced, so no BER length changes.
  FBytes.replace(macAt, kMacLen, reinterpret_cast<const char*>(mac), kMacLen);
  // A reference to the member, overwritten by the next At call.
  return FBytes;
}

}  // namespace bench
