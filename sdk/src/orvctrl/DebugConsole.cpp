#include "orvctrl/DebugConsole.h"

#include <event2/event.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace orvctrl {

void TDebugConsole::Line(const std::string& AText) {
  std::lock_guard<std::mutex> guard(FLock);
  Queue(AText.data(), AText.size(), true);
}

void TDebugConsole::Text(const char* AData, size_t ASize) {
  std::lock_guard<std::mutex> guard(FLock);
  Queue(AData, ASize, false);
}

void TDebugConsole::Flush() {
  std::lock_guard<std::mutex> guard(FLock);
  FlushLocked();
}

void TDebugConsole::Events(event_base* ABase) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FEvent) event_free(FEvent);
  FEvent = nullptr;
  FBase = ABase;
  if (FBase && FSent < FQueue.size()) FlushLocked();
}

void TDebugConsole::Drain(int ATimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::lock_guard<std::mutex> guard(FLock);
  for (;;) {
    FlushLocked();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (FSent == FQueue.size() || left.count() <= 0) break;
    pollfd p = {FFd, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left.count()));
  }
  Release();  // descriptor 1 as it was found
}

void TDebugConsole::Queue(const char* AData, size_t ASize, bool ALine) {
  const size_t pending = FQueue.size() - FSent;
  if (FLeavingOut || (pending > 0 && pending + ASize + ALine > Bound)) {
    FLeavingOut = true;
    if (ALine || (ASize > 0 && AData[ASize - 1] == '\n')) FMissed++;
    return;
  }
  FQueue.append(AData, ASize);
  if (ALine) FQueue += '\n';
  // A busy pass writes as it goes, unless the reader is behind already.
  if (FQueue.size() - FSent >= WriteEarlyAt && !(FEvent && event_pending(FEvent, EV_WRITE, nullptr)))
    FlushLocked();
}

void TDebugConsole::FlushLocked() {
  Follow();
  if (FKind == None) {  // no standard output: nothing waits for it
    FQueue.clear();
    FSent = 0;
    return;
  }
  if (Write() && FLeavingOut) {
    FLeavingOut = false;
    FQueue = "WARNING: " + std::to_string(FMissed) +
             " log lines were left out of standard output (it was not read)\n";
    FMissed = 0;
    Write();
  }
  if (FSent < FQueue.size()) Arm();
}

bool TDebugConsole::Write() {
  while (FSent < FQueue.size()) {
    const char* data = FQueue.data() + FSent;
    const size_t size = FQueue.size() - FSent;
    const ssize_t n =
        FKind == Socket ? send(FFd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(FFd, data, size);
    if (n > 0) {
      FSent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Written bytes are cut off the front once they are half the queue.
      if (FSent >= FQueue.size() / 2) {
        FQueue.erase(0, FSent);
        FSent = 0;
      }
      return false;
    } else {
      break;  // the reader has gone: what is queued is lost
    }
  }
  if (FQueue.capacity() > 2 * WriteEarlyAt)
    std::string().swap(FQueue);
  else
    FQueue.clear();
  FSent = 0;
  return true;
}

void TDebugConsole::Follow() {
  struct stat st;
  if (fstat(1, &st) != 0) {
    Release();
    return;
  }
  if (FKind != None && st.st_dev == FDev && st.st_ino == FIno) return;
  Release();
  FDev = st.st_dev;
  FIno = st.st_ino;
  FFd = 1;
  FKind = Plain;
  if (S_ISSOCK(st.st_mode)) {
    FKind = Socket;
    return;
  }
  if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && isatty(1))) return;  // never blocks
  const int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    FFd = fd;
    FKind = Reopened;
    return;
  }
  // No /proc (or a pipe with no reader yet): descriptor 1's own description
  // is made non-blocking, until Release puts its flags back.
  const int flags = fcntl(1, F_GETFL);
  if (flags >= 0 && fcntl(1, F_SETFL, flags | O_NONBLOCK) == 0) {
    FSavedFlags = flags;
    FKind = Unblocked;
  }
}

void TDebugConsole::Release() {
  if (FEvent) event_free(FEvent);
  FEvent = nullptr;
  if (FKind == Reopened) close(FFd);
  if (FKind == Unblocked) fcntl(1, F_SETFL, FSavedFlags);
  FKind = None;
  FFd = -1;
}

void TDebugConsole::Arm() {
  if (!FBase) return;  // the next flush tries again
  if (FEvent && event_get_fd(FEvent) != FFd) {
    event_free(FEvent);
    FEvent = nullptr;
  }
  if (!FEvent) FEvent = event_new(FBase, FFd, EV_WRITE, WritableCallback, this);
  if (FEvent) event_add(FEvent, nullptr);
}

void TDebugConsole::WritableCallback(int fd, short kind, void* userp) {
  static_cast<TDebugConsole*>(userp)->Flush();
}

}  // namespace orvctrl
