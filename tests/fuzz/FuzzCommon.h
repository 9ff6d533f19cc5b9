// Shared pieces of the fuzz targets: a check that holds in every build type,
// and an independent decoder of the control protocol's frame stream that the
// targets compare the real parser against.
#ifndef ORV_TESTS_FUZZ_FUZZCOMMON_H
#define ORV_TESTS_FUZZ_FUZZCOMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Aborts (and so makes libFuzzer save the input) when ACond is false.
#define FUZZ_CHECK(ACond)                                                             \
  do {                                                                                \
    if (!(ACond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #ACond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace orvfuzz {

// CRC-16/XMODEM written from its definition, not taken from the code under test.
inline uint16_t Crc16(const uint8_t* AData, size_t ALen) {
  uint16_t crc = 0;
  for (size_t i = 0; i < ALen; ++i) {
    crc ^= static_cast<uint16_t>(AData[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

// Frames one payload: 0x23, length (LE16), 0, payload, CRC (LE16).
inline std::string Frame(const std::string& APayload) {
  std::string f;
  f += '\x23';
  f += static_cast<char>(APayload.size() & 0xFF);
  f += static_cast<char>((APayload.size() >> 8) & 0xFF);
  f += '\0';
  f += APayload;
  uint16_t crc = Crc16(reinterpret_cast<const uint8_t*>(f.data()), f.size());
  f += static_cast<char>(crc & 0xFF);
  f += static_cast<char>(crc >> 8);
  return f;
}

// What a byte stream holds: its complete payloads in order and, when the
// stream breaks the framing, the index of the byte at which that shows (the
// fourth head byte for a wrong magic, the last CRC byte for a wrong CRC).
struct TFrames {
  std::vector<std::string> Payloads;
  size_t ErrorAt = SIZE_MAX;  // SIZE_MAX: no error
  size_t Pending = 0;         // bytes of an unfinished frame at the end
};

inline TFrames DecodeFrames(const uint8_t* AData, size_t ALen) {
  TFrames r;
  size_t p = 0;
  while (p < ALen) {
    if (ALen - p < 4) {
      r.Pending = ALen - p;
      break;
    }
    if (AData[p] != 0x23) {
      r.ErrorAt = p + 3;
      break;
    }
    size_t len = AData[p + 1] | AData[p + 2] << 8;
    if (ALen - p < 4 + len + 2) {
      r.Pending = ALen - p;
      break;
    }
    uint16_t crc = Crc16(AData + p, 4 + len);
    if (AData[p + 4 + len] != (crc & 0xFF) || AData[p + 5 + len] != (crc >> 8)) {
      r.ErrorAt = p + 5 + len;
      break;
    }
    r.Payloads.emplace_back(reinterpret_cast<const char*>(AData + p + 4), len);
    p += 6 + len;
  }
  return r;
}

// A small generator for cut points and choices, seeded from the input.
class TRandom {
 public:
  explicit TRandom(uint32_t ASeed) : FState(ASeed ? ASeed : 0x9E3779B9u) {}
  uint32_t Next() {
    FState ^= FState << 13;
    FState ^= FState >> 17;
    FState ^= FState << 5;
    return FState;
  }

 private:
  uint32_t FState;
};

}  // namespace orvfuzz

#endif
