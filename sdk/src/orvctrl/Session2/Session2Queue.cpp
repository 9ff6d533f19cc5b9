// TSession send queue: SendBuffer appends, the session's write event sends.
// The event is activated once per pass that queues something, so every frame
// written to a session in one callback leaves in one send call, right after
// the callback (or on the way, FSendEarlyAt bytes at a time, when the session
// asks for it); what the socket does not take waits, in order, until it is
// writable again. Two bounds keep a peer that stops reading from growing our
// memory: MaxSendQueue for one session, MaxSendQueueTotal over all of them.
// Only bytes a socket refuses count against a bound: before a session is
// closed for either, what it holds has been offered to its socket.
#include <event2/event.h>
#include <sys/mman.h>

#include <new>
#include <vector>

#include "orvctrl/EventThread.h"
#include "orvctrl/Session2/Session2.h"
#include "platform/winsock.h"

namespace orvtcp2 {

namespace {
// Sent bytes are cut off the front of the queue once this many have gathered.
const size_t CompactAt = 256 * 1024;
// A drained queue keeps a buffer up to this size for the next pass.
const size_t KeepAt = 16 * 1024;
// Queue buffers from this size on (more than one frame of the largest size)
// are mappings of their own.
const size_t MapAt = 80 * 1024;
const size_t NoSlot = static_cast<size_t>(-1);
// Unsent bytes over all sessions.
size_t QueuedTotal = 0;
}  // namespace

size_t TSession::MaxSendQueueTotal = 64 * 1024 * 1024;
uint64_t TSession::FPass = 1;
bool TSession::FPassEnding = false;

char* TQueueAllocator::allocate(size_t ASize) {
  if (ASize < MapAt) return static_cast<char*>(::operator new(ASize));
  void* p = mmap(nullptr, ASize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void TQueueAllocator::deallocate(char* ABuffer, size_t ASize) {
  if (ASize < MapAt)
    ::operator delete(ABuffer);
  else
    munmap(ABuffer, ASize);
}

// The sessions holding unsent bytes. At exit it sends what they still hold
// unless the program drained them itself: lines logged after the event loop
// has stopped have no pass left to leave in.
struct TSession::TQueued {
  std::vector<TSession*> Sessions;
  ~TQueued() { DrainSendQueues(0); }
};

TSession::TQueued TSession::FQueued;

size_t TSession::SendQueueTotal() { return QueuedTotal; }

void TSession::ForgetQueued() {
  for (TSession* session : FQueued.Sessions) session->FQueuedIndex = NoSlot;
  FQueued.Sessions.clear();
}

size_t TSession::SendBuffer(const char* ABuffer, size_t ASize) {
  if (!ABuffer) return static_cast<size_t>(-1);
  iovec part = {const_cast<char*>(ABuffer), ASize};
  return SendBuffers(&part, 1);
}

size_t TSession::SendBuffers(const iovec* AParts, int ACount) {
  ORV_EVENT_THREAD_ONLY();
  if (FSock == 0 || FSendOverflow || FSendFailed) return static_cast<size_t>(-1);
  size_t size = 0;
  for (int i = 0; i < ACount; i++) size += AParts[i].iov_len;
  if (size == 0) return 0;
  size_t taken = 0;
  bool refused = false;  // the socket was offered these bytes and refused them
  if (SendQueueSize() + size > MaxSendQueue || QueuedTotal + size > MaxSendQueueTotal) {
    // Only what the socket refuses counts against the bounds: send now first.
    if (!SendQueued()) return static_cast<size_t>(-1);
    if (SendQueueSize() == 0) {
      ssize_t r = SendNow(AParts, ACount);
      if (r < 0) {
        FSendFailed = true;
        return static_cast<size_t>(-1);
      }
      taken = static_cast<size_t>(r);
    }
    if (SendQueueSize() + size - taken > MaxSendQueue) {
      Overflow();
      return static_cast<size_t>(-1);
    }
    if (taken == size) return size;
    if (!MakeRoom(size - taken)) return static_cast<size_t>(-1);
    refused = true;
  } else if (FSendEarlyAt && FSendQueue.size() + size > FSendEarlyAt && !FSendWaiting) {
    // Send what the queue holds rather than grow it; the buffer stays for
    // what follows. A socket that takes less is left until it is writable.
    if (!SendQueued(true)) return static_cast<size_t>(-1);
    FSendWaiting = SendQueueSize() > 0;
  }
  // A buffer that outgrows KeepAt inside a callback goes in one step to the
  // size it is sent at, not by doubling.
  const size_t need = FSendQueue.size() + size - taken;
  try {
    if (need > KeepAt && need <= FSendEarlyAt && need > FSendQueue.capacity())
      FSendQueue.reserve(FSendEarlyAt);
    if (need > FSendQueue.capacity()) FSendQueue.reserve(need);  // as append would grow it
  } catch (const std::bad_alloc&) {
    Overflow();  // the queue cannot hold the bytes: as when it is full
    return static_cast<size_t>(-1);
  }
  size_t skip = taken;  // bytes of the first pieces the socket took already
  for (int i = 0; i < ACount; i++) {
    const size_t len = AParts[i].iov_len;
    if (skip >= len) {
      skip -= len;
      continue;
    }
    FSendQueue.append(static_cast<const char*>(AParts[i].iov_base) + skip, len - skip);
    skip = 0;
  }
  QueuedTotal += size - taken;
  FSendRefusedIn = refused ? RefusalPass() : 0;
  ScheduleFlush();
  return size;
}

bool TSession::MakeRoom(size_t ANeed) {
  auto fits = [ANeed] { return QueuedTotal + ANeed <= MaxSendQueueTotal; };
  if (fits()) return true;
  // Bytes queued in this callback were never offered, and a socket that
  // refused in an earlier pass may take them now: offer those queues first.
  // A queue its socket refused in this pass is not offered again, so a
  // broadcast at the bound costs each session one send, not one per sender.
  const uint64_t pass = Pass();
  const std::vector<TSession*> sessions = FQueued.Sessions;  // an offer may untrack
  for (TSession* session : sessions) {
    if (fits()) return true;
    if (session != this && session->FSendRefusedIn != pass) session->SendQueued();
  }
  // What is left the sockets refuse: the session refusing the most goes
  // first (this one with the bytes it is about to queue). O(N) over the
  // sessions holding bytes; runs only at the bound.
  while (!fits()) {
    TSession* most = this;
    size_t mostSize = SendQueueSize() + ANeed;
    for (TSession* session : FQueued.Sessions) {
      if (session != this && session->SendQueueSize() > mostSize) {
        most = session;
        mostSize = session->SendQueueSize();
      }
    }
    most->Overflow();
    if (most == this) return false;
  }
  return true;
}

uint64_t TSession::Pass() {
  // A one-shot event ends the pass once the callbacks already due have run
  // (outside the loop: at the start of its next run).
  if (FPassEnding) return FPass;
  if (!FBase || event_base_once(FBase, -1, EV_TIMEOUT, EndPass, nullptr, nullptr) != 0)
    return ++FPass;  // no loop to end it: a pass of its own
  FPassEnding = true;
  return FPass;
}

uint64_t TSession::RefusalPass() { return FPassEnding ? FPass : 0; }

void TSession::EndPass(evutil_socket_t fd, short kind, void* userp) {
  FPass++;
  FPassEnding = false;
}

void TSession::Overflow() {
  FSendOverflow = true;
  DropSendQueue();
  // Whenever the socket is closed, the peer gets a reset: the kernel drops
  // what the socket still holds at once instead of keeping it for a peer
  // that does not read.
  if (FSock != 0) {
    linger abort = {1, 0};
    setsockopt(FSock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  Close(-4, "Send queue overflow");
}

void TSession::ScheduleFlush() {
  if (FQueuedIndex != NoSlot) return;  // a flush is due already
  if (FExited) {  // no loop and no exit drain to come
    if (FlushSendQueue() < 0) FSendFailed = true;
    return;
  }
  FQueuedIndex = FQueued.Sessions.size();
  FQueued.Sessions.push_back(this);
  if (!FSendEvent) FSendEvent = event_new(FBase, FSock, EV_WRITE | EV_PERSIST, SendEventCallback, this);
  if (!FSendEvent) {  // no event to defer to: send what the socket takes now
    SendQueued();
    return;
  }
  event_active(FSendEvent, EV_WRITE, 1);
}

ssize_t TSession::SendNow(const iovec* AParts, int ACount) {
  msghdr msg = {};
  msg.msg_iov = const_cast<iovec*>(AParts);
  msg.msg_iovlen = static_cast<size_t>(ACount);
  // MSG_NOSIGNAL: a peer that has gone must not raise SIGPIPE.
  ssize_t r = sendmsg(FSock, &msg, MSG_NOSIGNAL);
  if (r < 0) return WSAIsWouldBlock(WSAGetLastError()) ? 0 : -1;
  return r;
}

int TSession::FlushSendQueue(bool AKeepBuffer) {
  int rc = 0;
  while (SendQueueSize() > 0) {
    iovec rest = {&FSendQueue[FSendHead], SendQueueSize()};
    ssize_t r = SendNow(&rest, 1);
    if (r <= 0) {
      rc = r < 0 ? -1 : 0;
      break;
    }
    FSendHead += static_cast<size_t>(r);
    QueuedTotal -= static_cast<size_t>(r);
  }
  if (rc == 0 && SendQueueSize() > 0) FSendRefusedIn = RefusalPass();
  if (FSendHead == FSendQueue.size()) {
    if (FSendQueue.capacity() > KeepAt && !AKeepBuffer) {
      FreeSendQueue();
      // Where the next burst will need more, it starts from KeepAt.
      if (FSendEarlyAt) FSendQueue.reserve(KeepAt);
    } else {
      FSendQueue.clear();
    }
    FSendHead = 0;
    Untrack();
  } else if (FSendHead >= CompactAt) {
    FSendQueue.erase(0, FSendHead);
    FSendHead = 0;
  }
  return rc;
}

bool TSession::SendQueued(bool AKeepBuffer) {
  if (FlushSendQueue(AKeepBuffer) == 0) return true;
  // The connection is broken: nothing more is sent on it.
  FSendFailed = true;
  DropSendQueue();
  return false;
}

void TSession::FreeSendQueue() { TQueueBuffer().swap(FSendQueue); }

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
  QueuedTotal -= SendQueueSize();
  FreeSendQueue();
  FSendHead = 0;
  Untrack();
}

void TSession::SendEventCallback(evutil_socket_t fd, short kind, void* userp) {
  TSession* session = static_cast<TSession*>(userp);
  session->FSendWaiting = false;
  if (!session->SendQueued()) return;  // its read event reports the end
  if (session->SendQueueSize() == 0)
    event_del(session->FSendEvent);
  else
    event_add(session->FSendEvent, nullptr);  // wait until the socket is writable
}

}  // namespace orvtcp2
