/*
 * Implements the Winsock-style calls over POSIX: startup and cleanup do nothing, handles are file
 * descriptors, errors are errno, and message texts come from strerror_r.
 */
#include "winsock.h"

#include <cstdio>
#include <cstring>

int WSAStartup(unsigned short AVersion, WSADATA* AData) {
  if (AData) {
    AData->wVersion = AVersion;
    AData->wHighVersion = AVersion;
  }
  return 0;
}

int WSACleanup() { return 0; }

int ioctlsocket(int ASock, unsigned long ACmd, unsigned long* AArg) {
  // Linux takes an int for both requests.
  int value = AArg ? static_cast<int>(*AArg) : 0;
  if (ioctl(ASock, ACmd, &value) < 0) return SOCKET_ERROR;
  if (AArg) *AArg = static_cast<unsigned long>(value);
  return 0;
}

int closesocket(int ASock) { return close(ASock) < 0 ? SOCKET_ERROR : 0; }

int WSAGetLastError() { return errno; }

bool WSAIsWouldBlock(int ACode) {
  return ACode == EINPROGRESS || ACode == EWOULDBLOCK || ACode == EAGAIN;
}

namespace {
// strerror_r comes in two flavours; both end up as a text in ABuffer.
[[maybe_unused]] const char* PickText(int ARes, char* ABuffer) { return ARes == 0 ? ABuffer : nullptr; }
[[maybe_unused]] const char* PickText(const char* AText, char*) { return AText; }
}  // namespace

size_t FormatMessageA(int ACode, char* ABuffer, size_t ASize) {
  // A null or zero-sized buffer gives 0 with nothing written.
  if (!ABuffer || ASize == 0) return 0;
  char tmp[256] = {0};
  // strerror_r's return type picks the PickText overload. An int result uses the buffer when it is
  // 0 and null otherwise; a char* is used as returned. A null text falls back to "Unknown error
  // N".
  const char* text = PickText(strerror_r(ACode, tmp, sizeof(tmp)), tmp);
  if (!text) {
    snprintf(ABuffer, ASize, "Unknown error %d", ACode);
  } else {
    snprintf(ABuffer, ASize, "%s", text);
  }
  return strlen(ABuffer);
}
