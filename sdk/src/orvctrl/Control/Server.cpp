#include "orvctrl/Control/Server.h"

#include <event2/event.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "orvctrl/Debug.h"
#include "platform/winsock.h"

namespace orvctrl {

TServer* Server = nullptr;

namespace {
int SetNonBlocking(int ASock) {
  unsigned long on = 1;
  return ioctlsocket(ASock, FIONBIO, &on);
}

// An accept that fails for want of descriptors or memory leaves the
// connection waiting, so the level-triggered accept event would fire again at
// once and log without end: listening pauses for this long instead.
const timeval kAcceptPause = {1, 0};

// A burst of clients (a reconnect storm after a restart) waits in the
// listen backlog: each accept event takes every waiting connection, but at
// most this many, so that the loop goes on serving the others in between.
const int kAcceptsPerEvent = 64;

bool OutOfResources(int AError) {
  return AError == EMFILE || AError == ENFILE || AError == ENOBUFS || AError == ENOMEM;
}

void ResumeAccept(evutil_socket_t, short, void* AAcceptEvent) {
  event_add(static_cast<event*>(AAcceptEvent), nullptr);
}
}  // namespace

TServer::TServer(event_base* ABase, TMessageCallback ACallback, void* AData)
    : TCustom(ABase, ACallback, AData), FAcceptEvent(nullptr), FAcceptResume(nullptr) {
  ErrorStr[0] = 0;
  Debug(1, "Creating OrvCTRL TCP server...");
  FInactiveTimeout = 0;
  FInactiveWarningCallback = nullptr;
}

TServer::~TServer() { FSessions.clear(); }

int TServer::GetLastError() {
  int err = WSAGetLastError();
  FormatMessageA(err, ErrorStr, sizeof ErrorStr);
  return err;
}

int TServer::Listen(int APort) {
  FSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSock < 0) {
    int err = GetLastError();
    FSock = 0;
    return -err;
  }
  int one = 1;
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<uint16_t>(APort));
  if (setsockopt(FSock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0 ||
      SetNonBlocking(FSock) < 0 ||
      bind(FSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
      listen(FSock, SOMAXCONN) < 0) {
    int err = GetLastError();
    closesocket(FSock);
    FSock = 0;
    return -err;
  }
  FAcceptEvent = event_new(FBase, FSock, EV_READ | EV_PERSIST, AcceptCallback, this);
  FAcceptResume = evtimer_new(FBase, ResumeAccept, FAcceptEvent);
  event_add(FAcceptEvent, nullptr);
  return 0;
}

void TServer::Close() {
  if (FSock) {
    if (FAcceptResume) {
      event_free(FAcceptResume);
      FAcceptResume = nullptr;
    }
    if (FAcceptEvent) {
      event_free(FAcceptEvent);
      FAcceptEvent = nullptr;
    }
    closesocket(FSock);
    FSock = 0;
  }
  for (TSession* session : FSessions) session->Close();
}

int TServer::IsActive() { return FSock != 0 ? 1 : 0; }

void TServer::AcceptCallback(int fd, short kind, void* userp) {
  static_cast<TServer*>(userp)->AcceptWrapper(fd, kind);
}

void TServer::AcceptWrapper(int fd, short kind) {
  for (int i = 0; i < kAcceptsPerEvent; ++i)
    if (!AcceptOne()) return;
}

bool TServer::AcceptOne() {
  if (FSock == 0) return false;  // closed by a callback of the previous session
  sockaddr_in peer;
  socklen_t len = sizeof peer;
  int sock = accept4(FSock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
  if (sock < 0) {
    // Nothing (more) waiting: no error.
    if (WSAIsWouldBlock(WSAGetLastError())) return false;
    int err = GetLastError();
    if (OutOfResources(err) && FAcceptResume) {
      event_del(FAcceptEvent);
      evtimer_add(FAcceptResume, &kAcceptPause);
    }
    Debug(2, "ERROR on accept: %s", ErrorStr);
    return false;
  }
  SetNonBlocking(sock);
  char host[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
  std::string url = std::string("raw://") + host + ":" + std::to_string(ntohs(peer.sin_port));
  try {
    CreateSession(sock, url, this);
  } catch (const std::runtime_error& e) {
    closesocket(sock);
    Debug(2, "ERROR on accept: %s", e.what());
  }
  return true;
}

void TServer::CreateSession(int ASock, const std::string& AUrl, TCustom* AOwner) {
  TSession* session = new TPlainSession(ASock, AUrl, AOwner);
  session->SetInactiveTimeout(FInactiveTimeout, FInactiveWarningCallback);
}

void TServer::AddSession(TSession* ASession) { FSessions.insert(ASession); }

void TServer::RemoveSession(TSession* ASession) { FSessions.erase(ASession); }

int TServer::SendMessageAll(unsigned AID, void* ABuffer, size_t ASize) {
  return SendMessageExcept(AID, ABuffer, ASize, nullptr);
}

int TServer::SendMessageExcept(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession) {
  if (FSessions.empty()) return 0;
  // One frame, CRC'd once, the same bytes for every session.
  const TOutFrame frame(AID, ABuffer, ASize);
  if (!frame.Valid()) return 0;  // too long for one frame: nobody gets it
  for (TSession* session : FSessions)
    if (session != ASession) session->SendFrame(frame);
  return 0;
}

int TServer::SendMessageTo(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession) {
  if (FSessions.find(ASession) == FSessions.end()) return -1;
  const THeader head = {static_cast<uint16_t>(AID), static_cast<uint16_t>(ASize)};
  return ASession->SendPayload(&head, ABuffer, ASize);
}

int TServer::SendFrameTo(const TOutFrame& AFrame, TSession* ASession) {
  if (FSessions.find(ASession) == FSessions.end()) return -1;
  return ASession->SendFrame(AFrame);
}

TSession* TServer::FindAuthSession(int ARole) {
  for (TSession* session : FSessions)
    if (session->AuthReady && session->Role == ARole) return session;
  return nullptr;
}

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
