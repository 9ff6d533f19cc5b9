// TSession outgoing connections: URL, name resolution, non-blocking connect.
//
// Every answer and every outcome reaches the session from the event loop,
// never from inside Connect: the outgoing constructor calls Connect, and a
// session must not be ended or deleted while its constructor still runs.
#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>

#include "orvctrl/Session2/Session2.h"
#include "orvctrl/Session2/Session2Trace.h"
#include "platform/winsock.h"

namespace orvtcp2 {

// One lookup in flight. The resolver holds the ticket, not the session, so
// a session deleted meanwhile only clears Session and the late (cancel)
// answer frees the ticket.
struct TSession::TDnsTicket {
  TSession* Session;
  bool InCall = true;     // evdns_getaddrinfo has not returned yet
  bool Answered = false;  // Err and Addr hold an answer to deliver
  int Err = 0;
  addrinfo* Addr = nullptr;
  evdns_getaddrinfo_request* Request = nullptr;

  explicit TDnsTicket(TSession* ASession) : Session(ASession) {}
};

void TSession::Connect(const std::string& AUrl, int ATimeout) {
  if (FSock != 0 || FDnsTicket) return;
  Url = AUrl;
  ParseUrl();
  PreRawConnect(Host, Port, ATimeout);
}

void TSession::PreRawConnect(const std::string& AAddr, int APort, int ATimeout) {
  if (FDnsBase) {
    ORV_TRACE_SHORT("Resolving -- %s\n", AAddr.c_str());
    DnsReq(AAddr, APort, ATimeout);
  } else {
    RawConnect(AAddr, APort, ATimeout);
  }
}

void TSession::DnsReq(const std::string& AAddr, int APort, int ATimeout) {
  FDnsAddr = AAddr;
  FDnsPort = APort;
  FDnsTimeout = ATimeout;
  evutil_addrinfo hints = {};
  hints.ai_flags = EVUTIL_AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  TDnsTicket* ticket = new TDnsTicket(this);
  FDnsTicket = ticket;
  evdns_getaddrinfo_request* request =
      evdns_getaddrinfo(FDnsBase, FDnsAddr.c_str(), nullptr, &hints, DnsEventCallback, ticket);
  ticket->InCall = false;
  if (!ticket->Answered && !request) {
    ticket->Answered = true;
    ticket->Err = EVUTIL_EAI_FAIL;
  }
  if (!ticket->Answered) {
    ticket->Request = request;
    return;
  }
  // Answered inside the call (hosts file, numeric host, failure): deliver
  // the answer on the next pass of the loop.
  if (!FDnsDeferEvent) FDnsDeferEvent = event_new(FBase, -1, 0, DnsDeferCallback, this);
  if (!FDnsDeferEvent) {
    // No way to deliver it: the answer is dropped and the session stays
    // without a socket, as when its socket cannot be made.
    ORV_TRACE_SHORT("Error creating the lookup event.\n");
    FDnsTicket = nullptr;
    if (ticket->Addr) evutil_freeaddrinfo(ticket->Addr);
    delete ticket;
    return;
  }
  event_active(FDnsDeferEvent, EV_TIMEOUT, 1);
}

void TSession::DnsEventCallback(int errcode, addrinfo* addr, void* ptr) {
  TDnsTicket* ticket = static_cast<TDnsTicket*>(ptr);
  if (!ticket->Session) {  // cancelled with its session
    if (addr) evutil_freeaddrinfo(addr);
    delete ticket;
    return;
  }
  if (ticket->InCall) {
    ticket->Answered = true;
    ticket->Err = errcode;
    ticket->Addr = addr;
    return;
  }
  TSession* session = ticket->Session;
  session->FDnsTicket = nullptr;
  delete ticket;
  if (session->DnsEventWrapper(errcode, addr) < 0) delete session;
}

void TSession::DnsDeferCallback(evutil_socket_t fd, short kind, void* userp) {
  TSession* session = static_cast<TSession*>(userp);
  TDnsTicket* ticket = session->FDnsTicket;
  if (!ticket || !ticket->Answered) return;
  session->FDnsTicket = nullptr;
  int errcode = ticket->Err;
  addrinfo* addr = ticket->Addr;
  delete ticket;
  if (session->DnsEventWrapper(errcode, addr) < 0) delete session;
}

int TSession::DnsEventWrapper(int errcode, addrinfo* addr) {
  if (errcode != 0) {
    if (addr) evutil_freeaddrinfo(addr);
    if (--FDnsCnt != 0) {
      DnsReq(FDnsAddr, FDnsPort, FDnsTimeout);
      return 0;
    }
    const char* text = evutil_gai_strerror(errcode);
    ORV_TRACE_SHORT("Failed -- %s\n", text);
    ORV_TRACE_SHORT("Host is not available -- %s\n", Host.c_str());
    SetErrorStr("%s", text);
    DoneHandler(Host, -3);
    return -1;
  }
  const addrinfo* entry = addr;
  while (entry && entry->ai_family != AF_INET) entry = entry->ai_next;
  char ip[128];
  if (entry && evutil_inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr,
                                ip, sizeof(ip))) {
    FDnsIP = ip;
    ORV_TRACE_SHORT("Connecting -- %s:%d\n", FDnsIP.c_str(), Port);
    RawConnect(FDnsIP, FDnsPort, FDnsTimeout);
    evutil_freeaddrinfo(addr);
    return 0;
  }
  ORV_TRACE_SHORT("Host is not available -- %s\n", Host.c_str());
  SetErrorStr("%s", evutil_gai_strerror(0));
  DoneHandler(Host, -3);
  if (addr) evutil_freeaddrinfo(addr);
  return -1;
}

void TSession::RawConnect(const std::string& AAddr, int APort, int ATimeout) {
  int sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock < 0) {
    ORV_TRACE_SHORT("Error creating listening socket.\n");
    return;
  }
  FSock = sock;
  unsigned long nonblocking = 1;
  ioctlsocket(FSock, FIONBIO, &nonblocking);
  sockaddr_in target = {};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(APort));
  target.sin_addr.s_addr = inet_addr(AAddr.c_str());
  FRawTickTimeout = time(nullptr);

  bool errorFlag = false;
  int errNo = 0;
  timeval wait = {0, 0};
  // A connect that stands at once is reported through the event as well
  // (the socket is writable): the handlers never run inside Connect.
  if (connect(FSock, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
    errNo = WSAGetLastError();
    if (WSAIsWouldBlock(errNo)) {
      wait.tv_sec = DefaultConnectTimeout;
    } else {
      errorFlag = true;
    }
  }
  TRawConEventData* data = new TRawConEventData(this, errorFlag, errNo, ATimeout);
  FRawConEvent = event_new(FBase, FSock, EV_WRITE | EV_TIMEOUT, RawConEventCallback, data);
  if (!FRawConEvent) {
    // Nothing could report the outcome: the session stays without a
    // socket, as when the socket cannot be made.
    ORV_TRACE_SHORT("Error creating the connect event.\n");
    delete data;
    closesocket(FSock);
    FSock = 0;
    return;
  }
  event_add(FRawConEvent, wait.tv_sec != 0 ? &wait : nullptr);
  if (errorFlag) event_active(FRawConEvent, EV_TIMEOUT, 1);
}

void TSession::RawConEventCallback(evutil_socket_t fd, short kind, void* userp) {
  TRawConEventData* data = static_cast<TRawConEventData*>(userp);
  TSession* session = data->Session;
  if (session->RawConEventWrapper(fd, kind, data->ErrorFlag, data->ErrNo, data->Timeout) < 0)
    delete session;
  delete data;
}

int TSession::RawConEventWrapper(intptr_t fd, short kind, bool AErrFlag, int AErrNo,
                                 int ATimeout) {
  event_free(FRawConEvent);
  FRawConEvent = nullptr;
  // Closed while connecting (by the owner, or by a send queue overflow):
  // that end is reported whatever the connect did.
  if (FCloseReq) return RawEventWrapper_EV_TIMEOUT(fd, kind);
  if (kind & EV_TIMEOUT) {
    if (AErrFlag) {
      FormatMessageA(AErrNo, FErrorStr, sizeof(FErrorStr));
      FailConnect(-AErrNo);
    } else {
      SetErrorStr("Connection timed out after %ld000 milliseconds",
                  static_cast<long>(time(nullptr) - FRawTickTimeout));
      FailConnect(-28);
    }
    return -1;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(FSock, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = WSAGetLastError();
  if (error == 0) {
    RawReuseCreate(ATimeout);
    if (!FRawEvent) {
      SetErrorStr("Select/poll event loop failed");
      FailConnect(-2);
      return -1;
    }
    RawConnectHandler(Url);
    return 0;
  }
  FormatMessageA(error, FErrorStr, sizeof(FErrorStr));
  FailConnect(-error);
  return -1;
}

void TSession::FailConnect(int ARes) {
  DoneHandler(Url, ARes);
  DropSendQueue();
  shutdown(FSock, SD_BOTH);
  closesocket(FSock);
  FSock = 0;
}

void TSession::CancelPending() {
  if (FDnsTicket) {
    TDnsTicket* ticket = FDnsTicket;
    FDnsTicket = nullptr;
    if (ticket->Answered || !ticket->Request) {
      if (ticket->Addr) evutil_freeaddrinfo(ticket->Addr);
      delete ticket;
    } else {
      ticket->Session = nullptr;
      evdns_getaddrinfo_cancel(ticket->Request);  // its answer frees the ticket
    }
  }
  if (FDnsDeferEvent) {
    event_free(FDnsDeferEvent);
    FDnsDeferEvent = nullptr;
  }
  if (FRawConEvent) {
    delete static_cast<TRawConEventData*>(event_get_callback_arg(FRawConEvent));
    event_free(FRawConEvent);
    FRawConEvent = nullptr;
  }
}

}  // namespace orvtcp2
