/*
 * Accepted sockets go through AcceptOne to CreateSession, which makes a TPlainSession; that
 * session joins FSessions on its own through AddSession and leaves it through RemoveSession, so
 * the set holds only live sessions. Every send first checks its target against that set, and a
 * broadcast builds one TOutFrame and queues the same bytes on each session. The stored inactivity
 * time-out is applied to each new session and to existing sessions without AuthRegistered. The
 * send operations must run on the event thread.
 */
#include "orvctrl/Control/Server.h"

#include <stdexcept>
#include <string>

#include "orvctrl/Debug.h"
#include "orvctrl/EventThread.h"
#include "orvctrl/Session2/Session2.h"
#include "platform/listener.h"
#include "platform/winsock.h"

namespace orvctrl {

// Null until start-up creates the server.
TServer* Server = nullptr;

TServer::TServer(event_base* ABase, TMessageCallback ACallback, void* AData)
    : TCustom(ABase, ACallback, AData), FAcceptEvent(nullptr), FAcceptResume(nullptr) {
  ErrorStr[0] = 0;
  Debug(1, "Creating OrvCTRL TCP server...");
  FInactiveTimeout = 0;
  FInactiveWarningCallback = nullptr;
}

// Only the pointers are dropped; the sessions are neither closed nor deleted here.
TServer::~TServer() { FSessions.clear(); }

int TServer::GetLastError() {
  int err = WSAGetLastError();
  FormatMessageA(err, ErrorStr, sizeof ErrorStr);
  return err;
}

int TServer::Listen(int APort) {
  FSock = OpenListener(FBase, APort, AcceptCallback, this, &FAcceptEvent, &FAcceptResume);
  // FSock goes back to 0 so that IsActive and Close treat the server as not listening; the result
  // is the negated socket error.
  if (FSock < 0) {
    int err = GetLastError();
    FSock = 0;
    return -err;
  }
  return 0;
}

void TServer::Close() {
  if (FSock) {
    CloseListener(FSock, &FAcceptEvent, &FAcceptResume);
    FSock = 0;
  }
  for (TSession* session : FSessions) session->Close();
}

int TServer::IsActive() { return FSock != 0 ? 1 : 0; }

void TServer::AcceptCallback(int fd, short kind, void* userp) {
  static_cast<TServer*>(userp)->AcceptWrapper(fd, kind);
}

void TServer::AcceptWrapper(int fd, short kind) {
  if (AcceptPending(FSock, FAcceptEvent, FAcceptResume, AcceptOne, this) < 0) {
    GetLastError();
    Debug(2, "ERROR on accept: %s", ErrorStr);
  }
}

// The result tells AcceptPending whether to go on accepting.
bool TServer::AcceptOne(int ASock, const char* AAddr, unsigned APort, void* AServer) {
  TServer* self = static_cast<TServer*>(AServer);
  try {
    self->CreateSession(ASock, orvtcp2::RawUrl(AAddr, static_cast<int>(APort)), self);
  } catch (const std::runtime_error& e) {
    closesocket(ASock);
    Debug(2, "ERROR on accept: %s", e.what());
  }
  return self->FSock != 0;  // a session's callback may have closed the server
}

void TServer::CreateSession(int ASock, const std::string& AUrl, TCustom* AOwner) {
  // The pointer is not kept here: the constructor registers the session with AOwner and runs the
  // hand-shake before the time-out is applied.
  TSession* session = new TPlainSession(ASock, AUrl, AOwner);
  session->SetInactiveTimeout(FInactiveTimeout, FInactiveWarningCallback);
}

void TServer::AddSession(TSession* ASession) { FSessions.insert(ASession); }

void TServer::RemoveSession(TSession* ASession) { FSessions.erase(ASession); }

int TServer::SendMessageAll(unsigned AID, void* ABuffer, size_t ASize) {
  return SendMessageExcept(AID, ABuffer, ASize, nullptr);
}

// A null ASession sends to every session; the result is 0 even when no session exists or the
// payload is too long.
int TServer::SendMessageExcept(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession) {
  ORV_EVENT_THREAD_ONLY();
  if (FSessions.empty()) return 0;
  // One frame, CRC'd once, the same bytes for every session.
  const TOutFrame frame(AID, ABuffer, ASize);
  if (!frame.Valid()) return 0;  // too long for one frame: nobody gets it
  for (TSession* session : FSessions)
    if (session != ASession) session->SendFrame(frame);
  return 0;
}

int TServer::SendMessageTo(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession) {
  ORV_EVENT_THREAD_ONLY();
  if (FSessions.find(ASession) == FSessions.end()) return -1;
  // Only the low 16 bits of AID and ASize go into the head; a payload over 65535 bytes makes
  // SendPayload return -1.
  const THeader head = {static_cast<uint16_t>(AID), static_cast<uint16_t>(ASize)};
  return ASession->SendPayload(&head, ABuffer, ASize);
}

int TServer::SendFrameTo(const TOutFrame& AFrame, TSession* ASession) {
  ORV_EVENT_THREAD_ONLY();
  if (FSessions.find(ASession) == FSessions.end()) return -1;
  return ASession->SendFrame(AFrame);
}

TSession* TServer::FindAuthSession(int ARole) {
  for (TSession* session : FSessions)
    if (session->AuthReady && session->Role == ARole) return session;
  return nullptr;
}

// Sessions with AuthRegistered keep their own time-out; sessions created later get the stored
// value.
void TServer::SetInactiveTimeout(int ATimeoutSec,
                                 TSession::TInactiveWarningCallback AWarningCallback) {
  FInactiveTimeout = ATimeoutSec;
  FInactiveWarningCallback = AWarningCallback;
  for (TSession* session : FSessions)
    if (!session->AuthRegistered) session->SetInactiveTimeout(ATimeoutSec, AWarningCallback);
}

void TServer::SetInactiveTimeout(int ATimeoutSec) {
  SetInactiveTimeout(ATimeoutSec, FInactiveWarningCallback);
}

}  // namespace orvctrl
