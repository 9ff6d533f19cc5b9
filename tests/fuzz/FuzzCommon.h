// Shared pieces of the fuzz targets: a check that holds in every build type
// and a small generator. The independent frame decoder that the targets
// compare the real parser against is the tests' (Frame.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Aborts (and so makes libFuzzer save the input) when ACond is false.
#define FUZZ_CHECK(ACond)                                                             \
  do {                                                                                \
    if (!(ACond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #ACond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace orvfuzz {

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
