/*
 * All reads go through one buffer, FIn: Fill appends what the socket delivers, WaitFor repeats
 * Fill (running the pump first when given) until a condition on FIn holds, and ReadFrame,
 * ReadBytes and WaitClosed consume from FIn under that wait. A close or reset from the peer sets
 * FPeerClosed, which ends every later wait at once; Connect clears it and FIn for a new
 * connection.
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

#include "Net.h"
#include "Wait.h"

namespace orvtest {

FrameClient::FrameClient(TPump APump) : FPump(std::move(APump)) {}

FrameClient::~FrameClient() { Close(); }

bool FrameClient::Connect(const std::string& AHost, int APort) {
  Close();
  // SOCK_CLOEXEC keeps the socket out of processes the test spawns.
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

int FrameClient::LocalPort() const { return FSock < 0 ? 0 : orvtest::LocalPort(FSock); }

bool FrameClient::SendRaw(const std::string& ABytes) {
  size_t done = 0;
  while (done < ABytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; short sends
    // continue from where they stopped.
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

bool FrameClient::Fill(int AWaitMs) {
  if (FSock < 0 || FPeerClosed) return false;
  pollfd pfd = {FSock, POLLIN, 0};
  // A poll that times out or fails is not a close: the caller may wait again.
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
  auto end = TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  // One step takes in what arrives; a closed connection brings nothing more.
  WaitUntil(
      [&] {
        if (ADone()) return true;
        if (FPump) FPump();
        // With a pump, the socket waits only 1 ms so the server's loop runs often; without one, at
        // most 50 ms so ADone is rechecked. A closed socket ends the wait early.
        return !Fill(FPump ? 1 : std::min(MsLeft(end), 50)) || ADone();
      },
      ATimeoutMs, std::chrono::microseconds(0));
  return ADone();
}

bool FrameClient::ReadFrame(TFrame* AFrame, int ATimeoutMs) {
  long used = 0;
  bool ok = WaitFor([&] { return (used = DecodeFrame(FIn, AFrame)) != 0; }, ATimeoutMs);
  // A bad frame stops the wait but leaves its bytes in FIn, so later reads fail on them too.
  if (!ok || used < 0) return false;
  FIn.erase(0, static_cast<size_t>(used));
  return true;
}

bool FrameClient::ReadUntil(const std::function<bool(const TFrame&)>& AIsMarker,
                            std::vector<TFrame>* ABefore, int ATimeoutMs) {
  const auto end = TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  TFrame f;
  while (ReadFrame(&f, MsLeft(end))) {
    if (AIsMarker(f)) return true;
    ABefore->push_back(f);
  }
  return false;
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

void FrameClient::Shutdown() {
  if (FSock >= 0) shutdown(FSock, SHUT_WR);
}

void FrameClient::Reset() {
  if (FSock < 0) return;
  // Linger on with a zero time makes close send a reset and drop unsent data.
  const linger now = {1, 0};
  setsockopt(FSock, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  Close();
}

void FrameClient::Close() {
  if (FSock >= 0) close(FSock);
  FSock = -1;
}

}  // namespace orvtest
