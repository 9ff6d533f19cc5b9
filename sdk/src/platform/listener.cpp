/*
 * Opens, drains and closes listening IPv4 sockets on a libevent loop. OpenListener pairs the
 * socket with a persistent read event for the server's callback and a one-shot timer that carries
 * that event. AcceptPending, run from the callback, hands each accepted socket to a handler; when
 * accept lacks descriptors or memory, it takes the event off the loop and arms the timer to put it
 * back. CloseListener frees the timer before the event.
 */
#include "listener.h"

#include <cerrno>

#include "winsock.h"

namespace {
// How long listening pauses when an accept ran out of descriptors or memory.
const timeval AcceptPause = {1, 0};

bool OutOfResources(int ACode) {
  return ACode == EMFILE || ACode == ENFILE || ACode == ENOBUFS || ACode == ENOMEM;
}

void ResumeAccept(evutil_socket_t, short, void* AAcceptEvent) {
  // Re-adds the read event with no timeout after the pause.
  event_add(static_cast<event*>(AAcceptEvent), nullptr);
}

// A new listening socket, or SOCKET_ERROR with the failed step's error.
int ListenSocket(int APort) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return SOCKET_ERROR;
  int one = 1;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(APort));
  if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      listen(sock, SOMAXCONN) != 0) {
    // The error is saved before closesocket, which could change errno, and restored for
    // WSAGetLastError.
    int code = WSAGetLastError();
    closesocket(sock);
    errno = code;
    return SOCKET_ERROR;
  }
  return sock;
}
}  // namespace

int OpenListener(event_base* ABase, int APort, event_callback_fn ACallback, void* AArg,
                 event** AAccept, event** AResume) {
  int sock = ListenSocket(APort);
  if (sock < 0) return SOCKET_ERROR;
  *AAccept = event_new(ABase, sock, EV_READ | EV_PERSIST, ACallback, AArg);
  *AResume = *AAccept ? evtimer_new(ABase, ResumeAccept, *AAccept) : nullptr;
  if (!*AResume) {
    CloseListener(sock, AAccept, AResume);
    errno = ENOMEM;
    return SOCKET_ERROR;
  }
  event_add(*AAccept, nullptr);
  return sock;
}

void CloseListener(int ASock, event** AAccept, event** AResume) {
  if (*AResume) event_free(*AResume);  // the timer first: it refers to the accept event
  if (*AAccept) event_free(*AAccept);
  *AResume = nullptr;
  *AAccept = nullptr;
  closesocket(ASock);
}

int AcceptPending(int AListenSock, event* AAccept, event* AResume, TAcceptHandler AHandler,
                  void* AArg) {
  for (int i = 0; i < AcceptsPerEvent; ++i) {
    sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    int sock = accept4(AListenSock, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock < 0) {
      int code = WSAGetLastError();
      if (WSAIsWouldBlock(code)) return 0;  // nothing (more) waiting
      if (OutOfResources(code)) {
        event_del(AAccept);
        evtimer_add(AResume, &AcceptPause);
      }
      errno = code;
      return SOCKET_ERROR;
    }
    char addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr);
    // A false from the handler ends the step as a normal return of 0.
    if (!AHandler(sock, addr, ntohs(peer.sin_port), AArg)) return 0;
  }
  return 0;
}
