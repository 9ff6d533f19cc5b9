// BSTR on the heap: [uint32 byte length][UTF-16 text][NUL unit].
#include "bstr.h"

#include <cstdlib>
#include <cstring>

namespace {

const size_t kPrefix = sizeof(uint32_t);

// The byte-length word sits just before the address handed out.
uint32_t* Header(BSTR AText) { return reinterpret_cast<uint32_t*>(AText) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* AText, uint32_t ALen) {
  // Rejects lengths whose block, with the prefix and the closing NUL unit, would not fit in 32
  // bits.
  if (ALen > (UINT32_MAX - kPrefix) / sizeof(OLECHAR) - 1) return nullptr;
  size_t bytes = static_cast<size_t>(ALen) * sizeof(OLECHAR);
  uint32_t* block = static_cast<uint32_t*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  // The header holds bytes, not units; SysStringLen divides by sizeof(OLECHAR).
  block[0] = static_cast<uint32_t>(bytes);
  BSTR text = reinterpret_cast<BSTR>(block + 1);
  if (AText)
    std::memcpy(text, AText, bytes);
  else
    std::memset(text, 0, bytes);
  // The closing NUL unit lies beyond the stored length.
  text[ALen] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* AText) {
  if (!AText) return nullptr;
  uint32_t len = 0;
  while (AText[len]) ++len;
  return SysAllocStringLen(AText, len);
}

void SysFreeString(BSTR AText) {
  if (AText) std::free(Header(AText));
}

uint32_t SysStringLen(BSTR AText) {
  return AText ? *Header(AText) / sizeof(OLECHAR) : 0;
}
