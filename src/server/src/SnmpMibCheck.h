// Command 10's MIB files, each read first by the MIB checker (src/mibcheck),
// a program started for it, before the gateway loads it.
//
// The library's parser can take minutes over one file (its cost grows with
// the square of the definitions below one node) and in the gateway it runs
// on the event thread. So the checker reads the file first, as the gateway
// would, in a process of its own while the loop goes on. Only a file that
// it read within TimeLimitMs and that defines at most MaxNodes nodes (both
// keep the gateway's own read of it short) is then loaded, from the copy
// the checker made, with the lines of TModules::LoadMIB; any other gets one
// error line that names its path.
//
// The client's session is held (orvctrl::TSession::Hold) from its command
// until the command's last file is done, so its later messages follow in
// order while every other client goes on. A command's paths are checked one
// after the other; at most MaxRunning checkers run at once, and the commands
// take turns path by path. A session that ends forgets its files and its
// checker is killed; the destructor kills and reaps every checker.
//
// Everything here runs on the event thread. The checker is started with
// posix_spawn (an exec, never a bare fork of this threaded process), with
// only its own descriptors.
#pragma once

#include <sys/types.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Snmp.h"

struct event;
struct event_base;

class TMibChecks {
 public:
  // One path of a command: decoded, or (Invalid) refused in its turn as the
  // text the client sent.
  struct TPath {
    std::string Path;
    bool Invalid = false;
  };

  TMibChecks(event_base* ABase, TSnmp::TModules& AModules);
  ~TMibChecks();  // kills every checker and reaps it (waiting at most a second)
  TMibChecks(const TMibChecks&) = delete;
  TMibChecks& operator=(const TMibChecks&) = delete;

  // Checks and loads APaths in order; ASession (null for none) is held
  // until the last is done.
  void Load(orvctrl::TSession* ASession, std::vector<TPath> APaths);
  // ASession ends: its files are dropped unlogged and its checker killed;
  // the session is not touched again.
  void Forget(orvctrl::TSession* ASession);

  // Checkers running now, and commands not yet done.
  size_t Running() const;
  size_t Pending() const { return FJobs.size(); }

  static int TimeLimitMs;     // the checker's copy, count and read of the file: 1000
  static int StartLimitMs;    // the checker's own start (library, mibs/): 30000
  static size_t MaxNodes;     // nodes a loaded file may define: 10000
  static constexpr size_t MaxRunning = 2;

 private:
  struct TJob;
  typedef std::unique_ptr<TJob> TJobRef;

  // Starts idle commands while fewer than MaxRunning checkers run; drops
  // the commands that are done.
  void Pump();
  // Runs AJob's paths from the first until a checker runs for one of them,
  // or none is left (the session is then released).
  void Advance(TJob& AJob);
  // Starts the checker for AJob's first path; false once the path is refused.
  bool Spawn(TJob& AJob, const std::string& APath);
  // The checker has ended: its verdict, the load or the error line.
  void Finish(TJob& AJob);
  void Reap(TJob& AJob);  // waits for the checker's end and closes what it used
  static void ReadCallback(int fd, short kind, void* userp);
  static void TimerCallback(int fd, short kind, void* userp);

  event_base* FBase;
  TSnmp::TModules& FModules;
  std::list<TJobRef> FJobs;  // in arrival order
};
