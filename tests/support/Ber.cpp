/*
 * Builds BER bytes from the inside out: Integer and Oid encode primitive values, and Binding and
 * V1Trap concatenate them and wrap each level with Tlv, so every outer length counts finished
 * inner bytes.
 */
#include "Ber.h"

#include <cstdlib>

namespace orvtest {
namespace ber {

std::string Tlv(unsigned char ATag, const std::string& AContent) {
  std::string out(1, char(ATag));
  size_t n = AContent.size();
  if (n < 0x80) {
    out += char(n);
  } else {
    // Long form: big-endian length bytes with no leading zeros, after a count byte with bit 7 set;
    // 300 bytes of content give 0x82 0x01 0x2C.
    std::string len;
    for (; n; n >>= 8) len.insert(len.begin(), char(n & 0xFF));
    out += char(0x80 | len.size());
    out += len;
  }
  return out + AContent;
}

std::string Integer(unsigned char ATag, int64_t AValue) {
  std::string out;
  for (;;) {
    out.insert(out.begin(), char(AValue & 0xFF));
    const int64_t rest = AValue >> 8;
    const bool sign = (out[0] & 0x80) != 0;
    // Stops once the remaining bytes would only extend the top byte's sign; 128 gives 00 80 and
    // -129 gives FF 7F.
    if ((rest == 0 && !sign) || (rest == -1 && sign)) break;
    AValue = rest;
  }
  return Tlv(ATag, out);
}

std::string Oid(const std::string& AText) {
  std::vector<unsigned long> arcs;
  for (size_t at = 0; at < AText.size();) {
    size_t dot = AText.find('.', at);
    if (dot == std::string::npos) dot = AText.size();
    if (dot > at) arcs.push_back(std::strtoul(AText.substr(at, dot - at).c_str(), nullptr, 10));
    at = dot + 1;
  }
  // The first two arcs share one byte (1 and 3 give 43); later arcs go in base 128, high groups
  // first with bit 7 set, so 200 becomes 81 48.
  std::string out(1, char(arcs.at(0) * 40 + arcs.at(1)));
  for (size_t i = 2; i < arcs.size(); ++i) {
    std::string arc(1, char(arcs[i] & 0x7F));
    for (unsigned long v = arcs[i] >> 7; v; v >>= 7) arc.insert(arc.begin(), char(0x80 | (v & 0x7F)));
    out += arc;
  }
  return Tlv(0x06, out);
}

std::string Binding(const std::string& AName, const std::string& AValue) {
  return Tlv(0x30, Oid(AName) + AValue);
}

std::string V1Trap(const std::string& ACommunity, const std::string& AEnterprise, int AGeneric,
                   int ASpecific, const std::string& ABindings, unsigned char APduTag) {
  const std::string pdu = Oid(AEnterprise) + Tlv(0x40, std::string("\x7f\x00\x00\x01", 4)) +
                          Integer(0x02, AGeneric) + Integer(0x02, ASpecific) +
                          Integer(0x43, 4242) + Tlv(0x30, ABindings);
  return Tlv(0x30, Integer(0x02, 0) + Tlv(0x04, ACommunity) + Tlv(APduTag, pdu));
}

}  // namespace ber
}  // namespace orvtest
