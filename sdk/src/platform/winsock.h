// The socket calls of the gateway, on POSIX sockets.
//
// The session layer and the control server are written against the small
// Winsock-style interface below. On this platform it is a thin wrapper:
// handles are file descriptors, error codes are errno values (ECONNREFUSED,
// not 10061) and message texts come from strerror_r.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#ifndef INVALID_SOCKET
#define INVALID_SOCKET (-1)
#endif
#ifndef SOCKET_ERROR
#define SOCKET_ERROR (-1)
#endif
#ifndef SD_BOTH
#define SD_BOTH SHUT_RDWR
#endif
#ifndef WSAEWOULDBLOCK
#define WSAEWOULDBLOCK EWOULDBLOCK
#endif
#ifndef MAKEWORD
#define MAKEWORD(a, b) \
  ((unsigned short)(((unsigned char)(a)) | ((unsigned short)((unsigned char)(b))) << 8))
#endif

// What WSAStartup reports: the version asked for.
struct WSADATA {
  unsigned short wVersion;
  unsigned short wHighVersion;
};

// Starts the socket library: nothing to do here; fills AData and returns 0.
int WSAStartup(unsigned short AVersion, WSADATA* AData);
// Stops the socket library: nothing to do; returns 0.
int WSACleanup();
// ioctl on a socket for FIONBIO (set/clear non-blocking) and FIONREAD (bytes
// waiting); 0 or SOCKET_ERROR.
int ioctlsocket(int ASock, unsigned long ACmd, unsigned long* AArg);
// Closes a socket handle; 0 or SOCKET_ERROR.
int closesocket(int ASock);
// The calling thread's last socket error (errno).
int WSAGetLastError();
// True for the codes that mean "under way, try later": EINPROGRESS on a
// non-blocking connect, EWOULDBLOCK/EAGAIN on a full or empty socket buffer.
bool WSAIsWouldBlock(int ACode);
// The system's message text for a socket error code, at most ASize bytes with
// the terminating NUL (the gateway passes 256). Returns the text's length.
size_t FormatMessageA(int ACode, char* ABuffer, size_t ASize);
