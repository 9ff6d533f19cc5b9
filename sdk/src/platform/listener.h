// Listening IPv4 TCP sockets on the event loop: the socket work that the
// session layer's generic server and the control server share. Each server
// keeps its own socket, events and texts; this layer opens and closes them
// and runs the accept step of one read event.
//
//   sock = OpenListener(base, port, OnReadable, server, &accept, &resume);
//   if (sock == SOCKET_ERROR) ...report WSAGetLastError()...
//   void OnReadable(evutil_socket_t, short, void* server) {
//     if (AcceptPending(sock, accept, resume, OnConnection, server) < 0) ...report...
//   }
//   CloseListener(sock, &accept, &resume);
#pragma once

#include <event2/event.h>

// Connections that one read event of a listening socket accepts at most: a
// burst (a reconnect storm) is taken in steps, so that the loop serves the
// other sockets in between; the rest waits in the backlog and fires the
// event again.
const int AcceptsPerEvent = 64;

// Listens on every IPv4 address at APort (its low 16 bits) with a socket
// that is non-blocking, closed on exec, SO_REUSEADDR, with the system's
// largest backlog, and puts its accept event (persistent read, calling
// ACallback with AArg) on ABase's loop. *AAccept gets that event, *AResume
// the one-shot timer with which AcceptPending pauses it. Returns the socket,
// or SOCKET_ERROR with the failed step's error for WSAGetLastError (ENOMEM
// when an event cannot be made); nothing is kept then.
int OpenListener(event_base* ABase, int APort, event_callback_fn ACallback, void* AArg,
                 event** AAccept, event** AResume);

// Frees both events and closes ASock, the values OpenListener gave; the
// event pointers are cleared.
void CloseListener(int ASock, event** AAccept, event** AResume);

// Takes over one accepted connection: its socket (non-blocking, closed on
// exec; the handler's from now on), the peer's dotted IPv4 address and its
// port. Returns false to end the accept step, for instance when the handler
// has closed the listening socket.
typedef bool (*TAcceptHandler)(int ASock, const char* AAddr, unsigned APort, void* AArg);

// The accept step of one read event of AListenSock: accepts what waits, at
// most AcceptsPerEvent connections, and hands each to AHandler. Returns 0
// when nothing more waits, the bound is reached or the handler ended the
// step. An accept that fails otherwise ends the step with SOCKET_ERROR and
// its error for WSAGetLastError. When that error is a lack of descriptors or
// memory, the connection stays waiting and the level-triggered event would
// fire again at once, failing the same way: AAccept then leaves the loop and
// AResume brings it back after one second.
int AcceptPending(int AListenSock, event* AAccept, event* AResume, TAcceptHandler AHandler,
                  void* AArg);
