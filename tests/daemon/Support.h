// Test helpers: a notify socket that plays the service manager's end, and a
// child process with pipes on its standard streams.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "Files.h"
#include "Wait.h"

namespace daemontest {

using Clock = orvtest::TWaitClock;
using std::chrono::milliseconds;

// A private temporary folder, removed with everything in it.
struct TTempDir : orvtest::TTempDir {
  TTempDir() : orvtest::TTempDir("daemon-test") {}
};

// An AF_UNIX datagram socket in a temporary folder; NOTIFY_SOCKET for a child.
class TNotifySocket {
 public:
  TNotifySocket();
  ~TNotifySocket();
  const std::string& Path() const { return FPath; }
  // The next report, or "" when none comes within ATimeout.
  std::string Receive(milliseconds ATimeout);

 private:
  TTempDir FDir;
  std::string FPath;
  int FFd = -1;
};

// The "STATUS=" text of a report ("" without one).
std::string StatusOf(const std::string& AReport);

// A started program; it is killed and reaped if the test ends early.
class TChild {
 public:
  // Starts AArgv with ANotify as NOTIFY_SOCKET (unset when empty).
  TChild(const std::vector<std::string>& AArgv, const std::string& ANotify);
  ~TChild();
  pid_t Pid() const { return FPid; }
  void Write(const std::string& AText);  // to its standard input
  void CloseInput();
  void Signal(int ASignal);
  // Reads standard output (AStdErr: error) until it holds ANeedle; false on
  // time-out or end of stream. Output() is everything read so far.
  bool WaitFor(const std::string& ANeedle, milliseconds ATimeout, bool AStdErr = false);
  const std::string& Output(bool AStdErr = false) const { return AStdErr ? FErr : FOut; }
  // The wait status once it has ended, -1 on time-out.
  int Wait(milliseconds ATimeout);

 private:
  bool ReadSome(int AFd, std::string& AInto, Clock::time_point ADeadline);
  pid_t FPid = -1;
  int FIn = -1, FOutFd = -1, FErrFd = -1;
  std::string FOut, FErr;
  bool FReaped = false;
};

}  // namespace daemontest
