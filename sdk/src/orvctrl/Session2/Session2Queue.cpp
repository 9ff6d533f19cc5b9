// TSession send queue: SendBuffer appends, the session's write event sends.
// The event is activated once per pass that queues something, so every frame
// written to a session in one callback leaves in one send call, right after
// the callback; what the socket does not take waits, in order, until it is
// writable again.
#include <event2/event.h>

#include <vector>

#include "orvctrl/Session2/Session2.h"
#include "platform/winsock.h"

namespace orvtcp2 {

namespace {
// Sent bytes are cut off the front of the queue once this many have gathered.
const size_t CompactAt = 256 * 1024;
const size_t NoSlot = static_cast<size_t>(-1);
// Set once the exit flush has run: later sends leave at once.
bool Exited = false;
}  // namespace

// The sessions holding unsent bytes. At exit it sends what they still hold:
// lines logged after the event loop has stopped have no pass left to leave in.
struct TSession::TQueued {
  std::vector<TSession*> Sessions;
  ~TQueued() {
    for (TSession* session : Sessions) {
      session->FQueuedIndex = NoSlot;
      if (session->FSock != 0 && !session->FSendFailed) session->FlushSendQueue();
    }
    Sessions.clear();
    Exited = true;
  }
};

TSession::TQueued TSession::FQueued;

size_t TSession::SendBuffer(const char* ABuffer, size_t ASize) {
  if (FSock == 0 || !ABuffer || FSendOverflow || FSendFailed) return static_cast<size_t>(-1);
  if (ASize == 0) return 0;
  size_t taken = 0;
  if (SendQueueSize() + ASize > MaxSendQueue) {
    // Only what the socket refuses counts against the bound: send now first.
    if (FlushSendQueue() < 0) {
      FSendFailed = true;
      DropSendQueue();
      return static_cast<size_t>(-1);
    }
    if (SendQueueSize() == 0) {
      ssize_t r = SendNow(ABuffer, ASize);
      if (r < 0) {
        FSendFailed = true;
        return static_cast<size_t>(-1);
      }
      taken = static_cast<size_t>(r);
    }
    if (SendQueueSize() + ASize - taken > MaxSendQueue) {
      // A peer that stops reading must not grow our memory without limit.
      FSendOverflow = true;
      DropSendQueue();
      Close(-4, "Send queue overflow");
      return static_cast<size_t>(-1);
    }
    if (taken == ASize) return ASize;
  }
  FSendQueue.append(ABuffer + taken, ASize - taken);
  ScheduleFlush();
  return ASize;
}

void TSession::ScheduleFlush() {
  if (FQueuedIndex != NoSlot) return;  // a flush is due already
  if (Exited) {  // no loop and no exit flush to come
    if (FlushSendQueue() < 0) FSendFailed = true;
    return;
  }
  FQueuedIndex = FQueued.Sessions.size();
  FQueued.Sessions.push_back(this);
  if (!FSendEvent) FSendEvent = event_new(FBase, FSock, EV_WRITE | EV_PERSIST, SendEventCallback, this);
  if (!FSendEvent) {  // no event to defer to: send what the socket takes now
    if (FlushSendQueue() < 0) {
      FSendFailed = true;
      DropSendQueue();
    }
    return;
  }
  event_active(FSendEvent, EV_WRITE, 1);
}

ssize_t TSession::SendNow(const char* ABuffer, size_t ASize) {
  // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE.
  ssize_t r = send(FSock, ABuffer, ASize, MSG_NOSIGNAL);
  if (r < 0) return WSAIsWouldBlock(WSAGetLastError()) ? 0 : -1;
  return r;
}

int TSession::FlushSendQueue() {
  int rc = 0;
  while (SendQueueSize() > 0) {
    ssize_t r = SendNow(FSendQueue.data() + FSendHead, SendQueueSize());
    if (r <= 0) {
      rc = r < 0 ? -1 : 0;
      break;
    }
    FSendHead += static_cast<size_t>(r);
  }
  if (FSendHead == FSendQueue.size()) {
    FSendQueue.clear();
    FSendHead = 0;
    Untrack();
  } else if (FSendHead >= CompactAt) {
    FSendQueue.erase(0, FSendHead);
    FSendHead = 0;
  }
  return rc;
}

void TSession::Untrack() {
  if (FQueuedIndex == NoSlot) return;
  // O(1): the last entry takes this one's slot.
  TSession* last = FQueued.Sessions.back();
  FQueued.Sessions[FQueuedIndex] = last;
  last->FQueuedIndex = FQueuedIndex;
  FQueued.Sessions.pop_back();
  FQueuedIndex = NoSlot;
}

void TSession::DropSendQueue() {
  if (FSendEvent) {
    event_free(FSendEvent);
    FSendEvent = nullptr;
  }
  std::string().swap(FSendQueue);
  FSendHead = 0;
  Untrack();
}

void TSession::SendEventCallback(evutil_socket_t fd, short kind, void* userp) {
  TSession* session = static_cast<TSession*>(userp);
  if (session->FlushSendQueue() < 0) {
    // The connection is broken; its read event reports the end.
    session->FSendFailed = true;
    session->DropSendQueue();
    return;
  }
  if (session->SendQueueSize() == 0)
    event_del(session->FSendEvent);
  else
    event_add(session->FSendEvent, nullptr);  // wait until the socket is writable
}

}  // namespace orvtcp2
