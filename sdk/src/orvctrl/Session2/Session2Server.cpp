// TServer: the generic listening server of the session layer.
#include <cstdio>
#include <stdexcept>

#include "orvctrl/Session2/Session2.h"
#include "platform/listener.h"
#include "platform/winsock.h"

namespace orvtcp2 {

TServer::TServer(event_base* ABase) : Listening(false), FBase(ABase) {}

TServer::~TServer() { Close(); }

// Refuses a second Listen with -1. On failure FSock goes back to 0, ErrorStr gets the message and
// the result is the negated error, so a port already in use gives -EADDRINUSE.
int TServer::Listen(int APort) {
  if (Listening) return -1;
  FSock = OpenListener(FBase, APort, AcceptCallback, this, &FEvent, &FResume);
  if (FSock < 0) {
    FSock = 0;
    return -GetLastError();
  }
  Listening = true;
  return 0;
}

void TServer::Close() {
  if (!Listening) return;
  CloseListener(FSock, &FEvent, &FResume);
  FSock = 0;
  for (TSession* session : FSessions) session->Close();
  Listening = false;
}

void TServer::AddSession(TSession* ASession) { FSessions.insert(ASession); }

void TServer::RemoveSession(TSession* ASession) { FSessions.erase(ASession); }

// Static trampoline for libevent: userp is the TServer that Listen handed to OpenListener.
void TServer::AcceptCallback(evutil_socket_t fd, short kind, void* userp) {
  static_cast<TServer*>(userp)->AcceptWrapper(fd, kind);
}

void TServer::AcceptWrapper(intptr_t fd, short kind) {
  // The step's result ends here; a failed accept only fills ErrorStr and prints it.
  if (AcceptPending(FSock, FEvent, FResume, AcceptOne, this) < 0) {
    GetLastError();
    printf("ERROR on accept, %s\n", ErrorStr);
  }
}

bool TServer::AcceptOne(int ASock, const char* AAddr, unsigned APort, void* AServer) {
  TServer* self = static_cast<TServer*>(AServer);
  try {
    // When CreateSession throws runtime_error, the accepted socket is closed here and the message
    // printed; other exceptions pass on.
    self->CreateSession(ASock, RawUrl(AAddr, APort), self);
  } catch (const std::runtime_error& e) {
    closesocket(ASock);
    printf("* ACCEPT: %s\n", e.what());
  }
  // Returning Listening stops the rest of this accept step once the server has been closed.
  return self->Listening;
}

int TServer::GetLastError() {
  int code = WSAGetLastError();
  FormatMessageA(code, ErrorStr, sizeof(ErrorStr));
  return code;
}

}  // namespace orvtcp2
