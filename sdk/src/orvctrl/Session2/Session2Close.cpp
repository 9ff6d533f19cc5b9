// TSession's socket at its end. A peer that does not read would otherwise
// keep the bytes its kernel has not taken, and the socket with them, in
// FIN-WAIT-1 or LAST-ACK for minutes after the close: so what it has not
// taken after a short drain is dropped with a reset (SO_LINGER 0), while a
// peer that reads gets everything, then the end of the stream.
//
// A session's end (the destructor): the sending side is shut down at once
// (the FIN follows the bytes); a socket whose peer has acknowledged all of
// it is closed, any other lingers: the loop checks it every LingerTick and
// closes it once the peer has taken everything, or resets it LingerFor
// after the end. Bytes the session's own queue still held (its socket
// refused them) can never reach the peer: that end resets at once, as an
// overflow does. The stop (DrainSendQueues) waits the same way for the
// sessions still open and the sockets still lingering, up to its time-out.
#include <event2/event.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <linux/sockios.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "orvctrl/Session2/Session2.h"
#include "platform/winsock.h"

namespace orvtcp2 {

namespace {

using TClock = std::chrono::steady_clock;

// How long an ended session's socket may wait for its peer to take the rest.
const std::chrono::milliseconds LingerFor(1000);
// How often a lingering socket is looked at.
const timeval LingerTick = {0, 10 * 1000};
const int LingerTickMs = 10;

struct TLingering {
  int Sock;
  TClock::time_point Until;
};
// Never destroyed: the drain at exit (a static destructor) may still use it.
std::vector<TLingering>& Lingering = *new std::vector<TLingering>;
event* LingerEvent = nullptr;  // on TSession::FBase while Lingering is not empty

// Whether the peer has yet to acknowledge bytes (or the FIN) sent on the TCP
// socket ASock; a connection already ended (the peer's reset) holds nothing,
// nor does a socket of another kind.
bool Holds(int ASock) {
  int unacked = 0;
  if (ioctl(ASock, SIOCOUTQ, &unacked) != 0 || unacked <= 0) return false;
  tcp_info info = {};
  socklen_t length = sizeof info;
  return getsockopt(ASock, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_state != TCP_CLOSE;
}

// Closes ASock with a reset: the kernel drops what it holds at once.
void Reset(int ASock) {
  linger abort = {1, 0};
  setsockopt(ASock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  closesocket(ASock);
}

// Closes the lingering sockets whose peers have taken everything and resets
// those whose time is up (all of them with AAll); true while some still wait.
bool SettleLingering(bool AAll) {
  const TClock::time_point now = TClock::now();
  auto settled = [&](const TLingering& ALinger) {
    if (!Holds(ALinger.Sock))
      closesocket(ALinger.Sock);
    else if (AAll || now >= ALinger.Until)
      Reset(ALinger.Sock);
    else
      return false;
    return true;
  };
  Lingering.erase(std::remove_if(Lingering.begin(), Lingering.end(), settled), Lingering.end());
  return !Lingering.empty();
}

void LingerCallback(evutil_socket_t, short, void*) {
  if (SettleLingering(false)) event_add(LingerEvent, &LingerTick);
}

void DropLingerEvent() {
  if (LingerEvent) event_free(LingerEvent);
  LingerEvent = nullptr;
}

}  // namespace

TSession* TSession::FFirstLive = nullptr;
bool TSession::FExited = false;

void TSession::Link() {
  FNextLive = FFirstLive;
  if (FFirstLive) FFirstLive->FPrevLive = this;
  FFirstLive = this;
}

void TSession::Unlink() {
  if (FPrevLive)
    FPrevLive->FNextLive = FNextLive;
  else
    FFirstLive = FNextLive;
  if (FNextLive) FNextLive->FPrevLive = FPrevLive;
  FPrevLive = FNextLive = nullptr;
}

void TSession::CloseSocket(bool AReset) {
  const int sock = FSock;
  FSock = 0;
  if (AReset) {
    Reset(sock);
    return;
  }
  shutdown(sock, SHUT_WR);
  if (!Holds(sock)) {
    closesocket(sock);
    return;
  }
  // Without a loop to wait on (the stop's drain is over) it is reset now.
  if (!FExited && FBase && !LingerEvent) LingerEvent = evtimer_new(FBase, LingerCallback, nullptr);
  if (FExited || !FBase || !LingerEvent) {
    Reset(sock);
    return;
  }
  try {
    Lingering.push_back({sock, TClock::now() + LingerFor});
  } catch (const std::bad_alloc&) {
    Reset(sock);
    return;
  }
  if (!evtimer_pending(LingerEvent, nullptr)) event_add(LingerEvent, &LingerTick);
}

void TSession::EndLingering() {
  SettleLingering(true);
  DropLingerEvent();
}

void TSession::DrainSendQueues(int ATimeoutMs) {
  const TClock::time_point end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::vector<pollfd> waiting;
  for (;;) {
    // Sessions whose queues hold bytes wait for their sockets; the others
    // end their sending side and wait, as lingering sockets do, for the
    // peer's acknowledgement, which no event announces.
    waiting.clear();
    bool acks = false;
    for (TSession* session = FFirstLive; session; session = session->FNextLive) {
      if (session->FSock == 0 || session->FSendFailed || session->FSendOverflow) continue;
      if (!session->SendQueued()) continue;
      if (session->SendQueueSize() > 0) {
        waiting.push_back({session->FSock, POLLOUT, 0});
        continue;
      }
      if (!session->FSendShut) shutdown(session->FSock, SHUT_WR);
      session->FSendShut = true;
      acks |= Holds(session->FSock);
    }
    acks |= SettleLingering(false);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now());
    if ((waiting.empty() && !acks) || left.count() <= 0) break;
    const int wait = static_cast<int>(acks ? std::min<long long>(left.count(), LingerTickMs) : left.count());
    poll(waiting.data(), waiting.size(), wait);
  }
  // What the peers have not taken by now is dropped with a reset: at once
  // for the lingering sockets, at the close for the sessions (the process's
  // end, most likely).
  for (TSession* session = FFirstLive; session; session = session->FNextLive) {
    if (session->FSock == 0) continue;
    if (session->SendQueueSize() > 0 || Holds(session->FSock)) {
      linger abort = {1, 0};
      setsockopt(session->FSock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }
  EndLingering();
  ForgetQueued();
  FExited = true;
}

}  // namespace orvtcp2
