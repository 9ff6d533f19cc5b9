/*
 * Encodes and decodes control frames and runs a TCP test client over them. A frame is '#', a
 * little-endian 16-bit payload length, a zero byte, the payload, then a little-endian CRC-16 over
 * all bytes before it; a payload is a 16-bit id, a 16-bit body size and the body. Received bytes
 * gather in FIn through Fill, and WaitFor repeats the optional pump and Fill until a predicate
 * over FIn or FPeerClosed holds or time runs out; ReadFrame, ReadBytes, WaitClosed and Idle are
 * such predicates.
 */
#include "FrameClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>

namespace orvtest {

// Bitwise CRC-16 with polynomial 0x1021, high bit first; passing an earlier result as AInit
// continues it over further data.
uint16_t Crc16(const void* AData, size_t ASize, uint16_t AInit) {
  const unsigned char* p = static_cast<const unsigned char*>(AData);
  unsigned crc = AInit;
  for (size_t i = 0; i < ASize; ++i) {
    crc ^= static_cast<unsigned>(p[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return static_cast<uint16_t>(crc);
}

std::string EncodePayload(unsigned AID, const std::string& ABody) {
  std::string p;
  p += static_cast<char>(AID & 0xFF);
  p += static_cast<char>((AID >> 8) & 0xFF);
  p += static_cast<char>(ABody.size() & 0xFF);
  p += static_cast<char>((ABody.size() >> 8) & 0xFF);
  return p + ABody;
}

std::string EncodeFrame(const std::string& APayload) {
  std::string f;
  f += '#';
  f += static_cast<char>(APayload.size() & 0xFF);
  f += static_cast<char>((APayload.size() >> 8) & 0xFF);
  // Reserved byte, zero here; since the CRC covers the header, changing it needs a new CRC.
  f += '\0';
  f += APayload;
  uint16_t crc = Crc16(f.data(), f.size());
  f += static_cast<char>(crc & 0xFF);
  f += static_cast<char>(crc >> 8);
  return f;
}

// Returns 0 while ABuffer holds less than a whole frame, -1 on a wrong magic byte or CRC, else the
// frame's length; an empty payload gives 6.
long DecodeFrame(const std::string& ABuffer, TFrame* AFrame) {
  if (ABuffer.size() < 4) return 0;
  if (static_cast<unsigned char>(ABuffer[0]) != 0x23) return -1;
  size_t len = static_cast<unsigned char>(ABuffer[1]) + 256u * static_cast<unsigned char>(ABuffer[2]);
  // Four header bytes, the payload and two CRC bytes.
  if (ABuffer.size() < len + 6) return 0;
  uint16_t crc = Crc16(ABuffer.data(), len + 4);
  if (static_cast<unsigned char>(ABuffer[len + 4]) != (crc & 0xFF) ||
      static_cast<unsigned char>(ABuffer[len + 5]) != (crc >> 8))
    return -1;
  AFrame->Payload = ABuffer.substr(4, len);
  AFrame->ID = 0;
  AFrame->Body.clear();
  // A payload under 4 bytes keeps ID 0 and an empty Body; substr clips a body size larger than
  // what follows.
  if (len >= 4) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(AFrame->Payload.data());
    AFrame->ID = p[0] + 256u * p[1];
    size_t size = p[2] + 256u * p[3];
    AFrame->Body = AFrame->Payload.substr(4, size);
  }
  return static_cast<long>(len + 6);
}

FrameClient::FrameClient(TPump APump) : FPump(std::move(APump)) {}

FrameClient::~FrameClient() { Close(); }

bool FrameClient::Connect(const std::string& AHost, int APort) {
  Close();
  FSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSock < 0) return false;
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  if (inet_pton(AF_INET, AHost.c_str(), &addr.sin_addr) != 1 ||
      connect(FSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    Close();
    return false;
  }
  FPeerClosed = false;
  FIn.clear();
  return true;
}

int FrameClient::LocalPort() const {
  if (FSock < 0) return 0;
  sockaddr_in addr;
  socklen_t len = sizeof addr;
  if (getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool FrameClient::SendRaw(const std::string& ABytes) {
  size_t done = 0;
  while (done < ABytes.size()) {
    ssize_t n = send(FSock, ABytes.data() + done, ABytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FrameClient::SendUrgent(char AByte) {
  return FSock >= 0 && send(FSock, &AByte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

// Returns false only when there is no socket or the peer has closed; a timeout or a transient
// error still returns true.
bool FrameClient::Fill(int AWaitMs) {
  if (FSock < 0 || FPeerClosed) return false;
  pollfd pfd = {FSock, POLLIN, 0};
  if (poll(&pfd, 1, AWaitMs) <= 0) return true;
  char buf[65536];
  ssize_t n = recv(FSock, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    FIn.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  FPeerClosed = true;  // orderly close or reset
  return false;
}

bool FrameClient::WaitFor(const std::function<bool()>& ADone, int ATimeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    if (ADone()) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    if (FPump) FPump();
    // With a pump, poll just 1 ms so it runs often, else at most 50 ms. After the peer closes no
    // bytes can come, so the predicate gets one last check.
    if (!Fill(FPump ? 1 : static_cast<int>(std::min<long long>(left, 50))) && FPeerClosed)
      return ADone();
  }
}

bool FrameClient::ReadFrame(TFrame* AFrame, int ATimeoutMs) {
  long used = 0;
  bool ok = WaitFor([&] { return (used = DecodeFrame(FIn, AFrame)) != 0; }, ATimeoutMs);
  // A bad frame leaves FIn as it is and fails like a timeout.
  if (!ok || used < 0) return false;
  FIn.erase(0, static_cast<size_t>(used));
  return true;
}

bool FrameClient::ReadBytes(std::string* ABytes, size_t ACount, int ATimeoutMs) {
  if (!WaitFor([&] { return FIn.size() >= ACount; }, ATimeoutMs)) return false;
  *ABytes = FIn.substr(0, ACount);
  FIn.erase(0, ACount);
  return true;
}

bool FrameClient::WaitClosed(int ATimeoutMs) {
  if (FSock < 0) return true;
  // Keep taking bytes in until the peer's close shows.
  return WaitFor([&] { return FPeerClosed; }, ATimeoutMs);
}

void FrameClient::Idle(int ATimeoutMs) {
  WaitFor([] { return false; }, ATimeoutMs);
}

void FrameClient::Shutdown() {
  if (FSock >= 0) shutdown(FSock, SHUT_WR);
}

void FrameClient::Close() {
  if (FSock >= 0) close(FSock);
  FSock = -1;
}

}  // namespace orvtest
