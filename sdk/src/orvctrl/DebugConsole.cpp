#include "orvctrl/DebugConsole.h"

#include <event2/event.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

namespace orvctrl {

namespace {

// Blocking writes of all the bytes to AFd; a reader that has gone (or any
// other error) loses the rest.
void WriteAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = write(AFd, AData, ASize);
    if (n > 0) {
      AData += n;
      ASize -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p = {AFd, POLLOUT, 0};  // another program made the description non-blocking
      poll(&p, 1, -1);
    } else {
      return;
    }
  }
}

}  // namespace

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
  if (FBase && Pending() > 0) FlushLocked();
}

void TDebugConsole::Drain(int ATimeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FlushLocked();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (Pending() == 0 || left.count() <= 0) break;
    if (FKind == Threaded) {
      FWritten.wait_until(lock, end, [this] { return FKind != Threaded || Pending() == 0; });
    } else {
      pollfd p = {FFd, POLLOUT, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    }
  }
}

void TDebugConsole::Queue(const char* AData, size_t ASize, bool ALine) {
  const size_t pending = Pending();
  bool fits = !FLeavingOut && (pending == 0 || pending + ASize + ALine <= Bound);
  if (fits) {
    try {
      const size_t need = FQueue.size() + ASize + ALine;
      if (need > FQueue.capacity()) FQueue.reserve(need);  // as append would grow it
    } catch (const std::bad_alloc&) {
      fits = false;  // left out as if the queue were full
    }
  }
  if (!fits) {
    FLeavingOut = true;
    if (ALine || (ASize > 0 && AData[ASize - 1] == '\n')) FMissed++;
    return;
  }
  FQueue.append(AData, ASize);
  if (ALine) FQueue += '\n';
  // A busy pass writes as it goes, unless the reader is behind already.
  const bool behind = (FEvent && event_pending(FEvent, EV_WRITE, nullptr)) || FInFlight > 0;
  if (Pending() >= WriteEarlyAt && !behind) FlushLocked();
}

void TDebugConsole::FlushLocked() {
  Follow();
  if (FKind == None) {  // no standard output: nothing waits for it
    FQueue.clear();
    FSent = 0;
    return;
  }
  if (FKind == Threaded) {
    if (!FQueue.empty()) FWork.notify_one();
    return;
  }
  if (Write() && NoteMissed()) Write();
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

bool TDebugConsole::NoteMissed() {
  if (!FLeavingOut) return false;
  FLeavingOut = false;
  FQueue = "WARNING: " + std::to_string(FMissed) +
           " log lines were left out of standard output (it was not read)\n";
  FMissed = 0;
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
  // Another user's pipe or terminal, no /proc, or a pipe without a reader:
  // the writer thread writes it. Without one, lines go nowhere until the next
  // flush tries again.
  if (!StartWriter()) {
    FKind = None;
    FFd = -1;
  }
}

bool TDebugConsole::StartWriter() {
  const int fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  const uint64_t generation = ++FWriter;
  try {
    std::thread(&TDebugConsole::WriterRun, this, fd, generation).detach();
  } catch (const std::system_error&) {
    close(fd);
    return false;
  }
  FFd = -1;  // the writer's own
  FKind = Threaded;
  return true;
}

void TDebugConsole::Release() {
  if (FEvent) event_free(FEvent);
  FEvent = nullptr;
  if (FKind == Reopened) close(FFd);
  if (FKind == Threaded) {
    // The writer ends after the write it is in; its bytes are no longer ours.
    ++FWriter;
    FInFlight = 0;
    FWork.notify_all();
    FWritten.notify_all();
  }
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

// The writer thread: takes what is queued and writes it, blocking, to AFd (a
// duplicate of descriptor 1, closed when it ends), until Release moves
// FWriter on. Signals are left to the other threads.
void TDebugConsole::WriterRun(int AFd, uint64_t AGeneration) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::string chunk;
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWork.wait(lock, [&] { return FWriter != AGeneration || !FQueue.empty(); });
    if (FWriter != AGeneration) break;
    chunk.swap(FQueue);
    FInFlight = chunk.size();
    lock.unlock();
    WriteAll(AFd, chunk.data(), chunk.size());
    if (chunk.capacity() > 2 * WriteEarlyAt)
      std::string().swap(chunk);
    else
      chunk.clear();
    lock.lock();
    if (FWriter != AGeneration) break;
    FInFlight = 0;
    if (FQueue.empty() && NoteMissed()) continue;  // the notice goes next
    if (FQueue.empty()) FWritten.notify_all();
  }
  lock.unlock();
  close(AFd);
}

}  // namespace orvctrl
