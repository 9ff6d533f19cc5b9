// TSession core: life cycle, read step, end step and deferred close.
#include "orvctrl/Session2/Session2.h"

#include <event2/event.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "orvctrl/EventThread.h"
#include "orvctrl/Session2/Session2Trace.h"
#include "platform/winsock.h"

namespace orvtcp2 {

namespace {
// The duration registered as the base's common read time-out.
const timeval CommonTimeout = {5, 0};
// Bytes one receive asks for at least, whatever the socket says is waiting.
const size_t MinReceive = 16 * 1024;
}  // namespace

std::string RawUrl(const std::string& AAddr, int APort) {
  return "raw://" + AAddr + ":" + std::to_string(APort);
}

timeval TSession::FLibeventTimeout = CommonTimeout;
int TSession::FInstanceCount = 0;
event_base* TSession::FBase = nullptr;
evdns_base* TSession::FDnsBase = nullptr;
bool TSession::Verbose = false;
int TSession::DefaultConnectTimeout = 5;
int TSession::DefaultTimeout = 60;
int TSession::DefaultRawTimeout = 5;
size_t TSession::MaxSendQueue = 4 * 1024 * 1024;

void TSession::Init(event_base* ABase) {
  if (FBase) return;
  FBase = ABase;
  // Registered from the plain duration: a value returned by an earlier base
  // carries that base's queue index and means nothing to this one.
  const timeval* common = event_base_init_common_timeout(FBase, &CommonTimeout);
  if (common) FLibeventTimeout = *common;
}

void TSession::Init(event_base* ABase, evdns_base* ADnsBase) {
  Init(ABase);
  FDnsBase = ADnsBase;
}

void TSession::Cleanup() {
  EndLingering();  // its timer is on the base
  FBase = nullptr;
  FPassEnding = false;  // its event went with the base
}

TSession::TSession() {
  ZeroMembers();
  FInstanceCount++;
  ORV_TRACE("CREATE SESSION(%d)", FInstanceCount);
  Link();
}

TSession::TSession(const std::string& AUrl, int ATimeout) {
  ZeroMembers();
  Url = AUrl;
  Connect(Url, ATimeout);
  FInstanceCount++;
  ORV_TRACE("CREATE SESSION(%d)", FInstanceCount);
  Link();
}

TSession::TSession(int ASock, int ATimeout, const std::string& AUrl) {
  Create(ASock, AUrl, ATimeout);
  Link();
}

TSession::TSession(int ASock, int ATimeout, const std::string& AAddr, int APort) {
  Create(ASock, RawUrl(AAddr, APort), ATimeout);
  Link();
}

TSession::~TSession() {
  ORV_TRACE("DELETE SESSION(%d)", FInstanceCount);
  CancelPending();
  bool reset = FSendOverflow;
  if (FSock != 0) {
    FlushSendQueue();  // last chance for what is still queued
    reset = reset || SendQueueSize() > 0;  // what the socket refused never reaches the peer
  }
  DropSendQueue();
  if (FRawEvent) {
    event_free(FRawEvent);
    FRawEvent = nullptr;
  }
  if (FSock != 0) CloseSocket(reset);
  Unlink();
  FInstanceCount--;
}

void TSession::ZeroMembers() {
  FSock = 0;
  Url.clear();
  Port = 0;
  FRawEvent = nullptr;
  FRawConEvent = nullptr;
  FTimeout = -1;
  FCloseReq = false;
  FErrorNum = 0;
  FDnsCnt = 2;
}

void TSession::Create(int ASock, const std::string& AUrl, int ATimeout) {
  ZeroMembers();
  FSock = ASock;
  Url = AUrl;
  ParseUrl();
  if (FSock != 0) {
    // Sends must never block the loop, whatever mode the socket came in.
    unsigned long nonblocking = 1;
    ioctlsocket(FSock, FIONBIO, &nonblocking);
    // The send queue already gathers a callback's writes into one send;
    // holding that back for the peer's acknowledgement only adds latency.
    int nodelay = 1;
    setsockopt(FSock, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
    RawReuseCreate(ATimeout);
    // Without its read event the session could neither read nor end: the
    // socket goes back to the caller (a server closes it).
    if (!FRawEvent) throw std::runtime_error("Cannot create the read event of " + Url);
  }
  FInstanceCount++;
  ORV_TRACE("CREATE SESSION(%d)", FInstanceCount);
}

void TSession::ParseUrl() {
  char prot[10] = {0};
  char host[100] = {0};
  char page[100] = {0};
  int port = 0;
  int matched = sscanf(Url.c_str(), "%9[^:]://%99[^:]:%99d/%99[^\n]", prot, host, &port, page);
  Prot = matched >= 1 ? prot : "";
  Host = matched >= 2 ? host : "";
  Port = matched >= 3 ? port : 0;
  Page = matched >= 4 ? page : "";
}

void TSession::RawReuseCreate(int ATimeout) {
  FTimeout = ATimeout != 0 ? ATimeout : DefaultRawTimeout;
  short kind = EV_READ | EV_PERSIST | (FTimeout > 0 ? EV_TIMEOUT : 0);
  FRawEvent = event_new(FBase, FSock, kind, RawEventCallback, this);
  if (!FRawEvent) return;  // the callers end the session
  FReadPaused = false;
  AddRawEvent();
}

void TSession::AddRawEvent() {
  if (FTimeout <= 0) {
    event_add(FRawEvent, nullptr);
  } else if (FTimeout == CommonTimeout.tv_sec) {
    event_add(FRawEvent, &FLibeventTimeout);
  } else {
    timeval tv = {FTimeout, 0};
    event_add(FRawEvent, &tv);
  }
}

void TSession::PauseRead(bool APause) {
  if (!FRawEvent || APause == FReadPaused) return;
  FReadPaused = APause;
  // A requested close is carried by the read event, made active: deleting
  // the event would cancel it, and the session ends anyway.
  if (FCloseReq) return;
  if (APause)
    event_del(FRawEvent);
  else
    AddRawEvent();
}

void TSession::RawEventCallback(evutil_socket_t fd, short kind, void* userp) {
  TSession* session = static_cast<TSession*>(userp);
  if (session->RawEventWrapper(fd, kind) < 0) delete session;
}

int TSession::RawEventWrapper(intptr_t fd, short kind) {
  if (kind & EV_READ) {
    if (RawEventWrapper_EV_READ(fd, kind) < 0) return -1;
  }
  if (kind & EV_TIMEOUT) return RawEventWrapper_EV_TIMEOUT(fd, kind);
  return 0;
}

int TSession::RawEventWrapper_EV_READ(intptr_t fd, short kind) {
  // The waiting count is only a hint: an urgent byte at the head of the
  // stream counts 0 while the socket is readable, and the receive then skips
  // it. Only a receive of 0 bytes is the peer's close; a socket that cannot
  // tell what is waiting has failed.
  auto failed = [this] {
    SetErrorStr("Select/poll event loop failed");
    DoneHandler(Url, -2);
    return -1;
  };
  unsigned long waiting = 0;
  if (ioctlsocket(FSock, FIONREAD, &waiting) != 0) return failed();
  size_t size = waiting > MinReceive ? waiting : MinReceive;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
  if (!buffer) return failed();  // what is waiting cannot be taken
  ssize_t r = recv(FSock, buffer.get(), size, 0);
  const int error = r < 0 ? WSAGetLastError() : 0;
  if (r > 0) {
    WriteHandler(buffer.get(), static_cast<size_t>(r), 1);
    explicit_bzero(buffer.get(), static_cast<size_t>(r));  // it may hold pass phrases
  }
  buffer.reset();
  if (r == 0) {
    SetErrorStr("Connection closed by remote host");
    DoneHandler(Url, 1);
    return -1;
  }
  if (r < 0 && !WSAIsWouldBlock(error)) return failed();
  return 0;
}

int TSession::RawEventWrapper_EV_TIMEOUT(intptr_t fd, short kind) {
  int res;
  if (FErrorNum == 0) {
    if (FCloseReq) {
      SetErrorStr("Connection closed");
      res = 0;
    } else {
      SetErrorStr("Connection timed out after %d000 milliseconds", FTimeout);
      res = -1;
    }
  } else {
    res = FErrorNum;
  }
  DoneHandler(Url, res);
  return -1;
}

void TSession::SetErrorStr(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  vsnprintf(FErrorStr, sizeof(FErrorStr), AFormat, args);
  va_end(args);
}

int TSession::GetTimeout() { return FTimeout; }

size_t TSession::WriteHandler(void* data, size_t size, size_t nmemb) {
  return fwrite(data, size, nmemb, stdout);
}

size_t TSession::ReadHandler(void* data, size_t size, size_t nmemb) { return 0; }

void TSession::DoneHandler(const std::string& AUrl, int ARes) {
  ORV_TRACE("DONE: %s => (%d) %s", AUrl.c_str(), ARes, FErrorStr);
}

void TSession::RawConnectHandler(const std::string& AUrl) {
  ORV_TRACE("CONNECT: %s", AUrl.c_str());
}

size_t TSession::SendString(const std::string& AStr) { return SendBuffer(AStr.data(), AStr.size()); }

void TSession::Close() {
  ORV_EVENT_THREAD_ONLY();
  // While an outgoing connect is pending, its event carries the end.
  event* carrier = FRawEvent ? FRawEvent : FRawConEvent;
  if (FSock == 0 || !carrier) return;
  FCloseReq = true;
  event_active(carrier, EV_TIMEOUT, 1);
}

void TSession::Close(int AErrorNum, const std::string& AErrorStr) {
  ORV_EVENT_THREAD_ONLY();
  if (FSock == 0 || (!FRawEvent && !FRawConEvent)) return;
  snprintf(FErrorStr, sizeof(FErrorStr), "%s", AErrorStr.c_str());
  FErrorNum = AErrorNum;
  Close();
}

}  // namespace orvtcp2
