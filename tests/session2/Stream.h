// A test stream of known bytes sent through sessions, and what its peer sees:
// the bytes in order, then the end of the stream or a reset.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Net.h"
#include "SessionFixture.h"

namespace orvtest {

// Byte i of the test stream.
inline char StreamByte(size_t i) { return static_cast<char>((i * 131) ^ (i >> 11)); }

// Sends the next ASize bytes of the stream on ASession; returns its result.
inline size_t SendNext(orvtcp2::TSession* ASession, size_t& AOffset, size_t ASize) {
  std::string chunk(ASize, '\0');
  for (size_t k = 0; k < ASize; k++) chunk[k] = StreamByte(AOffset + k);
  size_t r = ASession->SendBuffer(chunk.data(), chunk.size());
  if (r == ASize) AOffset += ASize;
  return r;
}

// Reads everything from ASock until it closes, checking the stream's bytes.
struct TReader {
  TReader(int ASock, int APauseMicros) : Sock(ASock) {
    Thread = std::thread([this, APauseMicros] {
      char buf[16384];
      for (;;) {
        ssize_t n = recv(Sock, buf, sizeof(buf), 0);
        if (n < 0) EndError = errno;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n; k++)
          if (buf[k] != StreamByte(Got + static_cast<size_t>(k))) Mismatch = true;
        Got += static_cast<size_t>(n);
        if (APauseMicros) std::this_thread::sleep_for(std::chrono::microseconds(APauseMicros));
      }
      Ended = true;
    });
  }
  ~TReader() {
    shutdown(Sock, SHUT_RDWR);
    if (Thread.joinable()) Thread.join();
    close(Sock);
  }
  int Sock;
  std::atomic<size_t> Got{0};
  std::atomic<bool> Mismatch{false};
  std::atomic<int> EndError{0};  // errno of the receive that ended it; 0: the peer's FIN
  std::atomic<bool> Ended{false};  // the stream has ended, either way
  std::thread Thread;
};

// A loopback pair whose client receives into ARcvBuf bytes and whose server
// sends from ASndBuf (each as the kernel rounds it).
struct TBufferedPair {
  TBufferedPair(int ARcvBuf, int ASndBuf) {
    TListener listener;
    Client = socket(AF_INET, SOCK_STREAM, 0);
    setsockopt(Client, SOL_SOCKET, SO_RCVBUF, &ARcvBuf, sizeof ARcvBuf);
    sockaddr_in a = TListener::Loopback(listener.Port);
    EXPECT_EQ(0, connect(Client, reinterpret_cast<sockaddr*>(&a), sizeof a));
    Server = listener.Accept();
    setsockopt(Server, SOL_SOCKET, SO_SNDBUF, &ASndBuf, sizeof ASndBuf);
  }
  int Client = -1;
  int Server = -1;
};

// A loopback pair whose socket buffers hold some 16 kB each way.
struct TSmallPair : TBufferedPair {
  TSmallPair() : TBufferedPair(16384, 16384) {}
};

// What a peer sees of a reset: the end, once it has read what its kernel
// took, and nothing of the session left on the server's side (no socket
// lingering with what the peer would not take).
inline void ExpectReset(int AClient, int AServerPort) {
  EXPECT_TRUE(TcpSockets(AServerPort, LocalPort(AClient)).empty());
  char buf[16384];
  ssize_t n;
  while ((n = recv(AClient, buf, sizeof buf, 0)) > 0) {
  }
  EXPECT_EQ(-1, n);
  EXPECT_EQ(ECONNRESET, errno);
  close(AClient);
}

}  // namespace orvtest
