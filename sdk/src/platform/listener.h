// Listening IPv4 TCP sockets on the event loop: the socket work that the
// session layer's generic server and the control server share. Each server
// keeps its own socket, events and texts; this layer opens the socket and
// runs the accept step of one read event.
//
//   int sock = ListenSocket(port);                       // SOCKET_ERROR: errno
//   event* accept = event_new(base, sock, EV_READ | EV_PERSIST, OnReadable, server);
//   event* resume = NewAcceptResume(base, accept);       // check both
//   event_add(accept, nullptr);
//   ...
//   void OnReadable(evutil_socket_t, short, void* server) {
//     if (AcceptPending(sock, accept, resume, OnConnection, server) < 0) ...report errno...
//   }
//
// Tear-down: free the resume timer, then the accept event, then close.
#pragma once

struct event;
struct event_base;

// Connections that one read event of a listening socket accepts at most: a
// burst (a reconnect storm) is taken in steps, so that the loop serves the
// other sockets in between; the rest waits in the backlog and fires the
// event again.
const int AcceptsPerEvent = 64;

// A new socket listening on every IPv4 address at APort (its low 16 bits):
// non-blocking, closed on exec, SO_REUSEADDR, the system's largest backlog.
// The socket, or SOCKET_ERROR with the failed step's error for
// WSAGetLastError (nothing is kept then).
int ListenSocket(int APort);

// The one-shot timer with which AcceptPending pauses AAcceptEvent: when it
// fires it puts AAcceptEvent back on the loop. Null when it cannot be made.
// Free it before AAcceptEvent.
event* NewAcceptResume(event_base* ABase, event* AAcceptEvent);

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
// fire again at once, failing the same way: AAcceptEvent then leaves the loop
// and AResume brings it back after one second.
int AcceptPending(int AListenSock, event* AAcceptEvent, event* AResume, TAcceptHandler AHandler,
                  void* AArg);
