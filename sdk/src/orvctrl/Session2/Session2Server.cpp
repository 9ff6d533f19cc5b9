// TServer: the generic listening server of the session layer.
#include <event2/event.h>

#include <cstdio>
#include <stdexcept>

#include "orvctrl/Session2/Session2.h"
#include "platform/winsock.h"

namespace orvtcp2 {

TServer::TServer(event_base* ABase) : Listening(false), FBase(ABase) {}

TServer::~TServer() { Close(); }

int TServer::Listen(int APort) {
  if (Listening) return -1;
  FSock = socket(AF_INET, SOCK_STREAM, 0);
  if (FSock < 0) {
    FSock = 0;
    return -GetLastError();
  }
  int code = 0;
  int reuse = 1;
  unsigned long nonblocking = 1;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(static_cast<uint16_t>(APort));
  if (setsockopt(FSock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
    code = GetLastError();
  } else {
    ioctlsocket(FSock, FIONBIO, &nonblocking);
    if (bind(FSock, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      code = GetLastError();
    } else {
      FEvent = event_new(FBase, FSock, EV_READ | EV_PERSIST, AcceptCallback, this);
      event_add(FEvent, nullptr);
      if (listen(FSock, 5) != 0) code = GetLastError();
    }
  }
  if (code != 0) {
    if (FEvent) {
      event_free(FEvent);
      FEvent = nullptr;
    }
    shutdown(FSock, SD_BOTH);
    closesocket(FSock);
    FSock = 0;
    return -code;
  }
  Listening = true;
  return 0;
}

void TServer::Close() {
  if (!Listening) return;
  event_free(FEvent);
  FEvent = nullptr;
  shutdown(FSock, SD_BOTH);
  closesocket(FSock);
  FSock = 0;
  for (TSession* session : FSessions) session->Close();
  Listening = false;
}

void TServer::AddSession(TSession* ASession) { FSessions.insert(ASession); }

void TServer::RemoveSession(TSession* ASession) { FSessions.erase(ASession); }

void TServer::AcceptCallback(evutil_socket_t fd, short kind, void* userp) {
  static_cast<TServer*>(userp)->AcceptWrapper(fd, kind);
}

void TServer::AcceptWrapper(intptr_t fd, short kind) {
  sockaddr_in peer = {};
  socklen_t length = sizeof(peer);
  int sock = accept(FSock, reinterpret_cast<sockaddr*>(&peer), &length);
  if (sock < 0) {
    GetLastError();
    printf("ERROR on accept, %s\n", ErrorStr);
    return;
  }
  // Unlike Winsock, an accepted socket does not take the listening socket's
  // mode here: make it non-blocking itself.
  unsigned long nonblocking = 1;
  ioctlsocket(sock, FIONBIO, &nonblocking);
  char addr[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof(addr));
  std::string url = std::string("raw://") + addr + ":" + std::to_string(ntohs(peer.sin_port));
  try {
    CreateSession(sock, url, this);
  } catch (const std::runtime_error& e) {
    closesocket(sock);
    printf("* ACCEPT: %s\n", e.what());
  }
}

int TServer::GetLastError() {
  int code = WSAGetLastError();
  FormatMessageA(code, ErrorStr, sizeof(ErrorStr));
  return code;
}

}  // namespace orvtcp2
