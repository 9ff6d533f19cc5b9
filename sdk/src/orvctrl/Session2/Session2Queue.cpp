// TSession send queue: what the socket does not take at once waits here, in
// order, and a write event sends it when the socket is writable again.
#include <event2/event.h>

#include "orvctrl/Session2/Session2.h"
#include "platform/winsock.h"

namespace orvtcp2 {

namespace {
// Sent bytes are cut off the front of the queue once this many have gathered.
const size_t CompactAt = 256 * 1024;
}  // namespace

size_t TSession::SendBuffer(const char* ABuffer, size_t ASize) {
  if (FSock == 0 || !ABuffer || FSendOverflow) return static_cast<size_t>(-1);
  size_t sent = 0;
  if (SendQueueSize() == 0) {
    // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE.
    ssize_t r = send(FSock, ABuffer, ASize, MSG_NOSIGNAL);
    if (r < 0) {
      if (!WSAIsWouldBlock(WSAGetLastError())) return static_cast<size_t>(-1);
      r = 0;
    }
    sent = static_cast<size_t>(r);
    if (sent == ASize) return ASize;
  }
  size_t rest = ASize - sent;
  if (SendQueueSize() + rest > MaxSendQueue) {
    // A peer that stops reading must not grow our memory without limit.
    FSendOverflow = true;
    DropSendQueue();
    Close(-4, "Send queue overflow");
    return static_cast<size_t>(-1);
  }
  FSendQueue.append(ABuffer + sent, rest);
  if (!FSendEvent) {
    FSendEvent = event_new(FBase, FSock, EV_WRITE | EV_PERSIST, SendEventCallback, this);
    if (!FSendEvent) return static_cast<size_t>(-1);
  }
  event_add(FSendEvent, nullptr);
  return ASize;
}

int TSession::FlushSendQueue() {
  int rc = 0;
  while (SendQueueSize() > 0) {
    ssize_t r = send(FSock, FSendQueue.data() + FSendHead, SendQueueSize(), MSG_NOSIGNAL);
    if (r < 0) {
      rc = WSAIsWouldBlock(WSAGetLastError()) ? 0 : -1;
      break;
    }
    FSendHead += static_cast<size_t>(r);
  }
  if (FSendHead == FSendQueue.size()) {
    FSendQueue.clear();
    FSendHead = 0;
  } else if (FSendHead >= CompactAt) {
    FSendQueue.erase(0, FSendHead);
    FSendHead = 0;
  }
  return rc;
}

void TSession::DropSendQueue() {
  if (FSendEvent) {
    event_free(FSendEvent);
    FSendEvent = nullptr;
  }
  std::string().swap(FSendQueue);
  FSendHead = 0;
}

void TSession::SendEventCallback(evutil_socket_t fd, short kind, void* userp) {
  TSession* session = static_cast<TSession*>(userp);
  if (session->FlushSendQueue() < 0) {
    // The connection is broken; its read event reports the end.
    session->DropSendQueue();
    return;
  }
  if (session->SendQueueSize() == 0) event_del(session->FSendEvent);
}

}  // namespace orvtcp2
