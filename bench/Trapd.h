// The standard trap daemon (Debian's snmptrapd) fed the same datagrams as
// the gateway: each instance in a folder and on a loopback port of its own,
// logging one record per trap to its file, which is what a case counts.
#pragma once

#include <sys/types.h>

#include <string>

#include "Cases.h"

namespace bench {

class TTrapd {
 public:
  struct TOptions {
    long RecvBuf = 0;             // the receive buffer to ask for; 0: the system's default
    bool HideHostsFiles = false;  // /etc/hosts.allow and hosts.deny out of its sight
    std::string MoreConf;         // further lines of its configuration (createUser ...)
  };

  // AWho names it in the tables; it runs in ADir (made if missing) on
  // 127.0.0.1:APort, with the MIB modules of AMibs.
  TTrapd(const std::string& AWho, const std::string& ADir, const std::string& AMibs, int APort);
  ~TTrapd() { Stop(); }

  // Starts it and waits until it has logged a trap; false (after saying
  // why on standard error) when it does not.
  bool Start(const TOptions& AOptions);
  void Stop();
  // ACount traps at ARate (ATrap: the SNMPv1 trap unless given), counted
  // in its file until the file stops growing.
  TResult Case(long ARate, long ACount, TStampedDatagram* ATrap = nullptr);
  long RecvBuf() const { return ReceiveBufferOf(FPort); }
  const std::string Who;

 private:
  std::string Log() const { return FDir + "/trapd.log"; }
  // The program's command line: in a mount namespace of its own where an
  // overlay hides the hosts files, when asked.
  std::vector<std::string> Command(const TOptions& AOptions) const;

  std::string FDir, FMibs;
  int FPort;
  pid_t FPid = -1;
};

// Whether the host has /etc/hosts.allow or /etc/hosts.deny, as a text for
// the tables' notes.
std::string HostsFilesNote();

}  // namespace bench
