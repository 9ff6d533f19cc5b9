/*
 * Encodes and decodes the gateway's framed control protocol over a loopback TCP connection. Frame
 * builds outgoing bytes; Fill appends received bytes to FIn, and TakeFrame cuts whole frames off
 * its front, copying log frames (ID 0) into Logs. Next, NextCommand, WaitLog and WaitClosed share
 * that buffer and the FClosed flag, each looping parse-then-fill under one deadline, so frames
 * already buffered come back without waiting.
 */
#include "Client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace e2e {

// Bits are taken most significant first from a start value of 0; Frame runs it over every byte
// ahead of the checksum.
uint16_t Crc16Xmodem(const std::string& ABytes) {
  uint16_t crc = 0;
  for (unsigned char c : ABytes) {
    crc ^= uint16_t(c) << 8;
    for (int i = 0; i < 8; i++) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

using TClock = std::chrono::steady_clock;

static int MsLeft(TClock::time_point AEnd) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(AEnd - TClock::now()).count());
}

static void PutU16(std::string& AOut, unsigned AValue) {
  AOut += char(AValue & 0xFF);
  AOut += char((AValue >> 8) & 0xFF);
}

// ID 3 with body "ab" gives payload 03 00 02 00 'a' 'b' (6 bytes), then '#' 06 00 00 before it and
// two checksum bytes after: 12 bytes, numbers little-endian.
std::string TClient::Frame(unsigned AID, const std::string& ABody) {
  std::string payload;
  PutU16(payload, AID);
  PutU16(payload, ABody.size());
  payload += ABody;
  std::string frame("#");
  PutU16(frame, payload.size());
  frame += '\0';
  frame += payload;
  PutU16(frame, Crc16Xmodem(frame));
  return frame;
}

TClient::~TClient() { Close(); }

bool TClient::Connect(int APort, int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  // The do-while tries once even with a zero timeout; a refused connect is retried every 20 ms on
  // a new socket.
  do {
    FSock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(APort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(FSock, (sockaddr*)&addr, sizeof(addr)) == 0) {
      socklen_t len = sizeof(addr);
      getsockname(FSock, (sockaddr*)&addr, &len);
      FLocalPort = ntohs(addr.sin_port);
      return true;
    }
    close(FSock);
    FSock = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (MsLeft(end) > 0);
  return false;
}

void TClient::Close() {
  if (FSock >= 0) close(FSock);
  FSock = -1;
}

void TClient::Shutdown() {
  if (FSock >= 0) shutdown(FSock, SHUT_WR);
}

bool TClient::SendRaw(const std::string& ABytes) {
  return FSock >= 0 && send(FSock, ABytes.data(), ABytes.size(), MSG_NOSIGNAL) == ssize_t(ABytes.size());
}

bool TClient::TakeFrame(TFrame& AFrame) {
  if (FIn.size() < 4) return false;
  // The length is read from bytes 1 and 2, and a frame needs 4 + len + 2 bytes buffered, so a
  // 6-byte payload needs 12. A payload shorter than 4 bytes yields ID -1 and an empty body.
  size_t len = (unsigned char)FIn[1] | ((unsigned char)FIn[2] << 8);
  if (FIn.size() < 4 + len + 2) return false;
  std::string payload = FIn.substr(4, len);
  AFrame.ID = payload.size() >= 4 ? ((unsigned char)payload[0] | ((unsigned char)payload[1] << 8)) : -1;
  AFrame.Body = payload.size() >= 4 ? payload.substr(4) : "";
  FIn.erase(0, 4 + len + 2);
  // Log text ends at its first NUL; a body without one is kept whole.
  if (AFrame.ID == 0) Logs.push_back(AFrame.Body.substr(0, AFrame.Body.find('\0')));
  return true;
}

bool TClient::Fill(int ATimeoutMs) {
  if (FSock < 0 || FClosed) return false;
  pollfd p{FSock, POLLIN, 0};
  if (poll(&p, 1, ATimeoutMs) <= 0) return false;
  char buf[65536];
  ssize_t n = recv(FSock, buf, sizeof(buf), 0);
  // Zero or a failed recv marks the connection closed for good, so later Fill calls return false
  // at once.
  if (n <= 0) {
    FClosed = true;
    return false;
  }
  FIn.append(buf, n);
  return true;
}

TFrame TClient::Next(int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  TFrame frame;
  while (!TakeFrame(frame)) {
    int left = MsLeft(end);
    if (left <= 0 || !Fill(left)) return TFrame();
  }
  return frame;
}

std::string TClient::NextCommand(int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    int left = MsLeft(end);
    if (left <= 0) return "";
    TFrame f = Next(left);
    if (f.ID == -1) return "";
    if (f.ID == 3) return f.Body;
  }
}

bool TClient::WaitLog(const std::string& ANeedle, int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    for (; FLogCursor < Logs.size(); FLogCursor++) {
      if (Logs[FLogCursor].find(ANeedle) != std::string::npos) {
        // Moving past the match makes the next WaitLog start with the following line.
        FLogCursor++;
        return true;
      }
    }
    int left = MsLeft(end);
    if (left <= 0 || Next(left).ID == -1) return false;
  }
}

bool TClient::WaitClosed(int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (!FClosed) {
    int left = MsLeft(end);
    if (left <= 0) return false;
    Fill(left);
    TFrame f;
    // Draining frames keeps log lines that arrive before the close in Logs.
    while (TakeFrame(f)) {
    }
  }
  return true;
}

}  // namespace e2e
