// The frame codec of the control session: CRC, framing and the parser that
// cuts frames out of the received byte stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvctrl/Control/Session.h"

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
}  // namespace

int TSession::UpdateCRC16(int init, char* ptr, int count) {
  if (count <= 0) return init;
  unsigned crc = static_cast<unsigned>(init) & 0xFFFF;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ptr);
  for (int i = 0; i < count; ++i)
    crc = ((crc << 8) ^ kCrcTable.Entry[((crc >> 8) ^ p[i]) & 0xFF]) & 0xFFFF;
  return static_cast<int>(crc);
}

std::string TSession::MakeFrame(const void* APayload, size_t ASize) {
  if (ASize > kMaxPayload) return std::string();
  std::string frame(ASize + kHeadSize + kCrcSize, '\0');
  frame[0] = static_cast<char>(kMagic);
  frame[1] = static_cast<char>(ASize & 0xFF);
  frame[2] = static_cast<char>((ASize >> 8) & 0xFF);
  frame[3] = 0;
  if (ASize) memcpy(&frame[kHeadSize], APayload, ASize);
  int crc = UpdateCRC16(0, &frame[0], static_cast<int>(ASize + kHeadSize));
  frame[kHeadSize + ASize] = static_cast<char>(crc & 0xFF);
  frame[kHeadSize + ASize + 1] = static_cast<char>((crc >> 8) & 0xFF);
  return frame;
}

int TSession::SendPacket(void* ABuffer, size_t ASize) {
  // The length field has 16 bits: a longer payload would announce a shorter
  // frame than the one sent and break the stream.
  if (ASize > kMaxPayload) return -1;
  std::string frame = MakeFrame(ABuffer, ASize);
  return static_cast<int>(SendBuffer(frame.data(), frame.size()));
}

size_t TSession::WriteHandler(void* data, size_t size, size_t nmemb) {
  if (FDead) return 0;
  const size_t total = size * nmemb;
  const unsigned char* p = static_cast<const unsigned char*>(data);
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
      unsigned char* grown = static_cast<unsigned char*>(realloc(FBuffer, capacity));
      if (!grown) {  // out of memory: end the session as a framing error would
        FDead = true;
        Close();
        return 0;
      }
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
    FHeaderLen = 0;
    FBufferLen = 0;
    if (FBufferCapacity > kBufferSize) {
      free(FBuffer);
      FBuffer = static_cast<unsigned char*>(malloc(kBufferSize));
      FBufferCapacity = kBufferSize;
    }
    ResetInactiveTimer();
  }
}

}  // namespace orvctrl
