/*
 * Encodes and parses control frames held in a byte string: Scan checks magic, length and CRC at
 * the front of a buffer, and DecodeFrame and DecodeFrames turn its verdict into one decoded frame
 * or into a list of payloads with the stream's error or pending tail.
 */
#include "Frame.h"

namespace orvtest {

namespace {

enum TScan { kIncomplete, kWhole, kBadMagic, kBadCrc };

// The frame at the start of ASize bytes; ALength gets its payload length.
TScan Scan(const unsigned char* AData, size_t ASize, size_t& ALength) {
  // The magic is judged only once four head bytes are in, so a wrong first byte shows at the
  // fourth.
  if (ASize < 4) return kIncomplete;
  if (AData[0] != 0x23) return kBadMagic;
  ALength = AData[1] + 256u * AData[2];
  // A frame takes its payload length plus six bytes: four of head and two of CRC.
  if (ASize < ALength + 6) return kIncomplete;
  const uint16_t crc = Crc16(AData, ALength + 4);
  if (AData[ALength + 4] != (crc & 0xFF) || AData[ALength + 5] != (crc >> 8)) return kBadCrc;
  return kWhole;
}

void PutU16(std::string& AOut, size_t AValue) {
  AOut += static_cast<char>(AValue & 0xFF);
  AOut += static_cast<char>((AValue >> 8) & 0xFF);
}

}  // namespace

uint16_t Crc16(const void* AData, size_t ASize, uint16_t AInit) {
  const unsigned char* p = static_cast<const unsigned char*>(AData);
  unsigned crc = AInit;
  for (size_t i = 0; i < ASize; ++i) {
    crc ^= static_cast<unsigned>(p[i]) << 8;
    // MSB-first with polynomial 0x1021, as CRC-16/XMODEM requires; each byte enters the top eight
    // bits.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return static_cast<uint16_t>(crc);
}

std::string EncodePayload(unsigned AID, const std::string& ABody) {
  std::string p;
  PutU16(p, AID);
  PutU16(p, ABody.size());
  return p + ABody;
}

std::string EncodeFrame(const std::string& APayload) {
  std::string f("#");
  PutU16(f, APayload.size());
  f += '\0';
  f += APayload;
  PutU16(f, Crc16(f.data(), f.size()));
  return f;
}

long DecodeFrame(const std::string& ABuffer, TFrame* AFrame) {
  size_t len = 0;
  switch (Scan(reinterpret_cast<const unsigned char*>(ABuffer.data()), ABuffer.size(), len)) {
    case kIncomplete: return 0;
    case kBadMagic:
    case kBadCrc: return -1;
    case kWhole: break;
  }
  AFrame->Payload = ABuffer.substr(4, len);
  AFrame->ID = -1;
  AFrame->Body.clear();
  // A payload under four bytes has no message head, so ID stays -1; a body size beyond the payload
  // is cut to what is there.
  if (len >= 4) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(AFrame->Payload.data());
    AFrame->ID = static_cast<int>(p[0] + 256u * p[1]);
    AFrame->Body = AFrame->Payload.substr(4, p[2] + 256u * p[3]);
  }
  return static_cast<long>(len + 6);
}

TFrames DecodeFrames(const void* AData, size_t ASize) {
  const unsigned char* data = static_cast<const unsigned char*>(AData);
  TFrames r;
  for (size_t p = 0; p < ASize;) {
    size_t len = 0;
    switch (Scan(data + p, ASize - p, len)) {
      case kIncomplete: r.Pending = ASize - p; return r;
      case kBadMagic: r.ErrorAt = p + 3; return r;
      case kBadCrc: r.ErrorAt = p + 5 + len; return r;
      case kWhole: break;
    }
    r.Payloads.emplace_back(reinterpret_cast<const char*>(data + p + 4), len);
    p += 6 + len;
  }
  return r;
}

}  // namespace orvtest
