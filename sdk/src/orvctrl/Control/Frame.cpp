// The frame codec of the control session: CRC, framing and the parser that
// cuts frames out of the received byte stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvctrl/Control/Session.h"
#include "orvctrl/Wipe.h"

namespace orvctrl {

namespace {
const unsigned char kMagic = 0x23;
const size_t kHeadSize = 4;
const size_t kCrcSize = 2;
const size_t kMaxPayload = 65535;
const size_t kBufferSize = 1024;
}  // namespace

// CRC-16/XMODEM: polynomial 0x1021, initial 0, MSB first, no final XOR.
// One table step per byte; only the low 16 bits of the result count.
namespace {
struct TCrcTable {
  uint16_t Entry[256];
  TCrcTable() {
    for (unsigned byte = 0; byte < 256; ++byte) {
      unsigned crc = byte << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      Entry[byte] = static_cast<uint16_t>(crc);
    }
  }
};
const TCrcTable kCrcTable;

unsigned Crc16(unsigned AInit, const void* AData, size_t ACount) {
  unsigned crc = AInit & 0xFFFF;
  const unsigned char* p = static_cast<const unsigned char*>(AData);
  for (size_t i = 0; i < ACount; ++i)
    crc = ((crc << 8) ^ kCrcTable.Entry[((crc >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
  return crc;
}
}  // namespace

int TSession::UpdateCRC16(int init, char* ptr, int count) {
  if (count <= 0) return init;
  return static_cast<int>(Crc16(static_cast<unsigned>(init), ptr, static_cast<size_t>(count)));
}

namespace {
// The bytes around a payload of an optional message head and a body: the
// frame head (followed by the message head) and the CRC.
struct TFrameEnds {
  unsigned char Head[kHeadSize + sizeof(THeader)];
  size_t HeadLen;
  unsigned char Crc[kCrcSize];
};

// False for a payload over 65535 bytes: the length field has 16 bits, so a
// longer payload would announce a shorter frame than the one sent.
bool FrameEnds(const THeader* AHead, const void* ABody, size_t ASize, TFrameEnds& AEnds) {
  const size_t payload = (AHead ? sizeof(THeader) : 0) + ASize;
  if (payload > kMaxPayload) return false;
  AEnds.Head[0] = kMagic;
  AEnds.Head[1] = static_cast<unsigned char>(payload & 0xFF);
  AEnds.Head[2] = static_cast<unsigned char>((payload >> 8) & 0xFF);
  AEnds.Head[3] = 0;
  AEnds.HeadLen = kHeadSize;
  if (AHead) {
    memcpy(AEnds.Head + kHeadSize, AHead, sizeof(THeader));
    AEnds.HeadLen += sizeof(THeader);
  }
  const unsigned crc = Crc16(Crc16(0, AEnds.Head, AEnds.HeadLen), ABody, ASize);
  AEnds.Crc[0] = static_cast<unsigned char>(crc & 0xFF);
  AEnds.Crc[1] = static_cast<unsigned char>((crc >> 8) & 0xFF);
  return true;
}
}  // namespace

TOutFrame::TOutFrame(unsigned AID, const void* ABody, size_t ASize) {
  const THeader head = {static_cast<uint16_t>(AID), static_cast<uint16_t>(ASize)};
  TFrameEnds ends;
  if (!FrameEnds(&head, ABody, ASize, ends)) return;
  FBytes.reserve(ends.HeadLen + ASize + kCrcSize);
  FBytes.append(reinterpret_cast<const char*>(ends.Head), ends.HeadLen);
  if (ASize) FBytes.append(static_cast<const char*>(ABody), ASize);
  FBytes.append(reinterpret_cast<const char*>(ends.Crc), kCrcSize);
}

int TSession::SendPayload(const THeader* AHead, const void* ABody, size_t ASize) {
  TFrameEnds ends;
  if (!FrameEnds(AHead, ABody, ASize, ends)) return -1;
  iovec parts[3] = {{ends.Head, ends.HeadLen},
                    {const_cast<void*>(ABody), ASize},
                    {ends.Crc, kCrcSize}};
  return static_cast<int>(SendBuffers(parts, 3));
}

int TSession::SendFrame(const TOutFrame& AFrame) {
  if (!AFrame.Valid()) return -1;
  return static_cast<int>(SendBuffer(AFrame.Bytes().data(), AFrame.Bytes().size()));
}

int TSession::SendPacket(void* ABuffer, size_t ASize) {
  return SendPayload(nullptr, ABuffer, ASize);
}

size_t TSession::WriteHandler(void* data, size_t size, size_t nmemb) {
  if (FDead) return 0;
  const size_t total = size * nmemb;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (FHolds > 0) {
    AppendWiped(FHeldBytes, reinterpret_cast<const char*>(p), total);
    return total;
  }
  size_t left = total;
  for (;;) {
    if (FHeaderLen < kHeadSize) {
      size_t n = std::min(kHeadSize - FHeaderLen, left);
      if (n == 0) return total;
      memcpy(FHeader + FHeaderLen, p, n);
      FHeaderLen += n;
      p += n;
      left -= n;
      if (FHeaderLen < kHeadSize) return total;
      if (FHeader[0] != kMagic) {
        FDead = true;
        Close();
        return 0;
      }
      FLen = FHeader[1] + 256u * FHeader[2];
      FCRC = UpdateCRC16(0, reinterpret_cast<char*>(FHeader), kHeadSize);
    }

    size_t n = std::min(FLen + kCrcSize - FBufferLen, left);
    if (n == 0) return total;
    if (FBufferCapacity < FBufferLen + n) {
      size_t capacity = FBufferCapacity + n + kBufferSize;
      unsigned char* grown = static_cast<unsigned char*>(malloc(capacity));
      if (!grown) {  // out of memory: end the session as a framing error would
        FDead = true;
        Close();
        return 0;
      }
      // Moved by hand, so that the old block is wiped before it goes.
      memcpy(grown, FBuffer, FBufferLen);
      explicit_bzero(FBuffer, FBufferCapacity);
      free(FBuffer);
      FBuffer = grown;
      FBufferCapacity = capacity;
    }
    memcpy(FBuffer + FBufferLen, p, n);
    FBufferLen += n;
    p += n;
    left -= n;
    if (FBufferLen < FLen + kCrcSize) return total;

    FCRC = UpdateCRC16(FCRC, reinterpret_cast<char*>(FBuffer), static_cast<int>(FLen));
    if (FBuffer[FLen] != (FCRC & 0xFF) || FBuffer[FLen + 1] != ((FCRC >> 8) & 0xFF)) {
      FDead = true;
      Close();
      return 0;
    }
    Owner->RemoteMessage(FBuffer, FLen, this);
    explicit_bzero(FBuffer, FBufferLen);  // the payload may hold pass phrases
    FHeaderLen = 0;
    FBufferLen = 0;
    if (FBufferCapacity > kBufferSize) {
      // Without memory for a small one the large buffer is kept.
      unsigned char* small = static_cast<unsigned char*>(malloc(kBufferSize));
      if (small) {
        free(FBuffer);
        FBuffer = small;
        FBufferCapacity = kBufferSize;
      }
    }
    ResetInactiveTimer();
    if (FHolds > 0) {  // the rest waits for Release
      AppendWiped(FHeldBytes, reinterpret_cast<const char*>(p), left);
      return total;
    }
  }
}

}  // namespace orvctrl
