// Standard output of the log (Debug.h): a bounded queue of its own, written
// without ever blocking the thread that logs.
//
// Lines are queued and written as far as the reader takes them; what it does
// not take waits for a write event on the event base (DebugEvents) or for the
// next flush. While the queue holds Bound bytes the lines are left out, and
// counted, until it has drained; then one line says how many were missed.
// Texts that other code prints through stdio join the same queue in order
// (DebugTakeStdout).
//
// How a write is kept from blocking depends on what descriptor 1 is: a socket
// (the journal) gets send(MSG_DONTWAIT); a pipe or terminal is opened anew
// through /proc with O_NONBLOCK, so the open file description that descriptor
// 1 shares with other programs (a shell's terminal) keeps its flags; a file or
// device is written as it is. Descriptor 1 is checked before every write, so
// a redirection made while the program runs is followed.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

#include <sys/types.h>

struct event;
struct event_base;

namespace orvctrl {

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
  // Writes what the reader takes now; arms the write event for the rest.
  void Flush();
  // Write events on ABase from now on; nullptr drops the event.
  void Events(event_base* ABase);
  // Writes what is queued, waiting for the reader at most ATimeoutMs.
  void Drain(int ATimeoutMs);

 private:
  // What descriptor 1 is and how it is written.
  enum TKind { None, Plain, Socket, Reopened, Unblocked };

  void Queue(const char* AData, size_t ASize, bool ALine);
  void FlushLocked();
  bool Write();  // false while the reader takes nothing more
  void Follow();
  void Release();
  void Arm();
  static void WritableCallback(int fd, short kind, void* userp);

  std::mutex FLock;  // stdio may print from any thread
  std::string FQueue;
  size_t FSent = 0;         // bytes of FQueue already written
  size_t FMissed = 0;       // lines left out since the queue was last drained
  bool FLeavingOut = false; // full: lines are left out until it has drained
  TKind FKind = None;
  int FFd = -1;             // the descriptor written: 1 or one of our own
  dev_t FDev = 0;           // what descriptor 1 was when FFd was chosen
  ino_t FIno = 0;
  int FSavedFlags = -1;     // descriptor 1's flags before Unblocked
  event_base* FBase = nullptr;
  event* FEvent = nullptr;  // write event on FFd while the reader is behind
};

}  // namespace orvctrl
