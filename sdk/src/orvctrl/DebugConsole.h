// Standard output of the log (Debug.h): a bounded queue of its own, written
// without ever blocking the thread that logs.
//
// Lines are queued and written as far as the reader takes them; what it does
// not take waits for a write event on the event base (DebugEvents), for the
// next flush or for the writer thread (below). While the queue holds Bound
// bytes the lines are left out, and counted, until it has drained; then one
// line says how many were missed. Texts that other code prints through stdio
// join the same queue in order (DebugTakeStdout).
//
// How a write is kept from blocking depends on what descriptor 1 is: a socket
// (the journal) gets send(MSG_DONTWAIT); a pipe or terminal is opened anew
// through /proc with O_NONBLOCK, so the open file description that descriptor
// 1 shares with other programs (a shell's terminal) keeps its flags; a file or
// device is written as it is. Where that reopen fails (a pipe or terminal
// that another user owns), a thread of the console's own writes a duplicate
// of descriptor 1 with blocking writes and the thread that logs only queues:
// the shared description is never changed. Descriptor 1 is checked before
// every write, so a redirection made while the program runs is followed. A
// reader that has gone (EPIPE) loses what is queued for it; the process
// ignores SIGPIPE (main.cpp).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <sys/types.h>

struct event;
struct event_base;

namespace orvctrl {

// A console that has started its writer thread must outlive it: the log's
// own is never destroyed.
class TDebugConsole {
 public:
  // Bytes standard output may hold unwritten.
  static const size_t Bound = 4 * 1024 * 1024;
  // Queued bytes from which a line is written without waiting for the flush.
  static const size_t WriteEarlyAt = 64 * 1024;

  // Queues AText and a newline, or leaves the line out (see above).
  void Line(const std::string& AText);
  // Queues a piece of stdio output; one that is left out and ends a line
  // counts as a missed line.
  void Text(const char* AData, size_t ASize);
  // Writes what the reader takes now; arms the write event for the rest, or
  // hands it to the writer thread.
  void Flush();
  // Write events on ABase from now on; nullptr drops the event.
  void Events(event_base* ABase);
  // Writes what is queued, waiting for the reader at most ATimeoutMs.
  void Drain(int ATimeoutMs);

 private:
  // What descriptor 1 is and how it is written.
  enum TKind { None, Plain, Socket, Reopened, Threaded };

  void Queue(const char* AData, size_t ASize, bool ALine);
  size_t Pending() const { return FQueue.size() - FSent + FInFlight; }
  void FlushLocked();
  bool Write();  // false while the reader takes nothing more
  // Once the queue has drained after lines were left out: queues the line
  // that says how many; true when it did.
  bool NoteMissed();
  void Follow();
  bool StartWriter();
  void Release();
  void Arm();
  static void WritableCallback(int fd, short kind, void* userp);
  void WriterRun(int AFd, uint64_t AGeneration);

  std::mutex FLock;  // stdio may print from any thread; the writer thread
  std::string FQueue;
  size_t FSent = 0;         // bytes of FQueue already written (not Threaded)
  size_t FInFlight = 0;     // bytes the writer thread holds (Threaded)
  size_t FMissed = 0;       // lines left out since the queue was last drained
  bool FLeavingOut = false; // full: lines are left out until it has drained
  TKind FKind = None;
  int FFd = -1;             // the descriptor written: 1 or one of our own
  dev_t FDev = 0;           // what descriptor 1 was when FFd was chosen
  ino_t FIno = 0;
  event_base* FBase = nullptr;
  event* FEvent = nullptr;  // write event on FFd while the reader is behind
  // The writer thread of the Threaded kind: it runs while FWriter equals the
  // generation it was started with; Release moves FWriter on.
  uint64_t FWriter = 0;
  std::condition_variable FWork;     // the writer: bytes queued, or stop
  std::condition_variable FWritten;  // Drain: the writer holds nothing
};

}  // namespace orvctrl
