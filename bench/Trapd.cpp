#include "Trapd.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "BenchProc.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

// Each trap's record in the daemon's file begins with this mark.
const char kMark[] = "TRAP ";
const char* const kHostsFiles[] = {"/etc/hosts.allow", "/etc/hosts.deny"};

off_t FileSize(const std::string& APath) {
  struct stat st;
  return stat(APath.c_str(), &st) == 0 ? st.st_size : -1;
}

void SleepMs(int AMs) { std::this_thread::sleep_for(std::chrono::milliseconds(AMs)); }

}  // namespace

TTrapd::TTrapd(const std::string& AWho, const std::string& ADir, const std::string& AMibs,
               int APort)
    : Who(AWho), FDir(ADir), FMibs(AMibs), FPort(APort) {
  std::error_code ec;
  fs::create_directories(FDir, ec);
}

std::vector<std::string> TTrapd::Command(const TOptions& AOptions) const {
  std::vector<std::string> daemon{"/usr/sbin/snmptrapd", "-f", "-X", "-n", "-C", "-c", FDir + "/trapd.conf",
                                  "-M", FMibs, "-m", "ALL", "-Lf", Log(),
                                  "udp:127.0.0.1:" + std::to_string(FPort)};
  if (!AOptions.HideHostsFiles) return daemon;
  // An overlay on /etc whose upper layer holds a whiteout (a 0/0 character
  // device) for each hosts file: the daemon sees no such file, the host's
  // files stay as they are.
  const std::string upper = FDir + "/etc-upper", work = FDir + "/etc-work";
  std::error_code ec;
  fs::create_directories(upper, ec);
  fs::create_directories(work, ec);
  for (const char* f : kHostsFiles) {
    const std::string whiteout = upper + "/" + fs::path(f).filename().string();
    if (FileSize(whiteout) < 0) mknod(whiteout.c_str(), S_IFCHR | 0600, makedev(0, 0));
  }
  std::vector<std::string> argv{
      "unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
      "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$1\",workdir=\"$2\" /etc && shift 2 && exec \"$@\"",
      "sh", upper, work};
  argv.insert(argv.end(), daemon.begin(), daemon.end());
  return argv;
}

bool TTrapd::Start(const TOptions& AOptions) {
  Stop();
  {
    std::ofstream conf(FDir + "/trapd.conf");
    conf << "disableAuthorization yes\n"
            "format1 TRAP %a %N %w %q %v\\n\n"
            "format2 TRAP %b %v\\n\n"
         << AOptions.MoreConf;
    if (AOptions.RecvBuf > 0) conf << RecvBufLine(AOptions.RecvBuf);
  }
  unlink(Log().c_str());
  FPid = Spawn(Command(AOptions), FDir, FDir + "/stdout", FDir + "/stderr",
               {{"SNMPCONFPATH", FDir.c_str()}, {"SNMP_PERSISTENT_DIR", FDir.c_str()}});
  // Thousands of users take it a while to read.
  for (int i = 0; i < 300; ++i) {
    SendTraps(FPort, 1, 0, 1000);
    SleepMs(200);
    if (CountOccurrences(Log(), kMark) > 0) {
      if (!AOptions.HideHostsFiles) return true;
      // Through its own root: the files must be gone in its namespace.
      const std::string root = "/proc/" + std::to_string(FPid) + "/root";
      for (const char* f : kHostsFiles)
        if (FileSize(root + f) >= 0) {
          fprintf(stderr, "%s still sees %s\n", Who.c_str(), f);
          return false;
        }
      return true;
    }
    if (WaitChild(FPid, 0) != -1) break;
  }
  fprintf(stderr, "%s did not log a trap:\n%s\n", Who.c_str(), ReadFile(FDir + "/stderr").c_str());
  return false;
}

void TTrapd::Stop() {
  if (FPid > 0) StopChild(FPid, 10000);
  FPid = -1;
}

TResult TTrapd::Case(long ARate, long ACount, TStampedDatagram* ATrap) {
  const size_t base = CountOccurrences(Log(), kMark);
  ResetPeak(FPid);
  const double cpu0 = CpuSeconds(FPid);
  TSendResult send = SendTraps(FPort, ACount, ARate, SendLimitMs(ARate, ACount), ATrap);
  // The daemon's file is the only sign of progress: wait until it stops growing.
  off_t size = FileSize(Log());
  long long lastGrowth = NowNs();
  for (;;) {
    SleepMs(10);
    const off_t now = FileSize(Log());
    if (now != size) {
      size = now;
      lastGrowth = NowNs();
    }
    if (NowNs() - std::max(lastGrowth, send.LastNs) > kQuietNs) break;
    if (NowNs() - send.LastNs > kDrainCapNs) break;
  }
  const size_t lines = CountOccurrences(Log(), kMark);
  TResult r;
  r.Who = Who;
  r.Rate = ARate;
  FillSend(r, send);
  r.MinDelivered = long(lines - base);
  r.AvgDelivered = double(lines - base);
  r.LossPct = send.Sent ? 100.0 * (1.0 - r.AvgDelivered / send.Sent) : 0;
  // Its lines carry no time finer than seconds: the rate runs to the file's last growth.
  if (lastGrowth > send.FirstNs) r.DeliveredPerSec = r.AvgDelivered * 1e9 / (lastGrowth - send.FirstNs);
  r.CpuSec = CpuSeconds(FPid) - cpu0;
  r.CpuUsPerTrap = r.AvgDelivered > 0 ? r.CpuSec * 1e6 / r.AvgDelivered : -1;
  r.PeakMiB = VmMiB(FPid, "VmHWM");
  r.RssMiB = VmMiB(FPid, "VmRSS");
  r.ClientsClosed = -1;
  return r;
}

std::string HostsFilesNote() {
  std::string note;
  for (const char* f : kHostsFiles) {
    const off_t size = FileSize(f);
    note += (note.empty() ? "" : ", ") + std::string(f) +
            (size < 0 ? " absent" : " of " + std::to_string(size) + " bytes");
  }
  return note;
}

}  // namespace bench
