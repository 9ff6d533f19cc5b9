/*
 * Reads what /proc shows of a process: sizes from status, CPU time from stat, descriptors from the
 * fd folder and children from the task's children file; it also finds a process by its executable
 * and working folder.
 */
#include "Proc.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Files.h"
#include "Wait.h"

namespace orvtest {

namespace {

std::string ReadLink(const std::string& APath) {
  char buf[PATH_MAX];
  // readlink does not end the text with a NUL, so its count sets the length; an error gives "".
  ssize_t n = readlink(APath.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

std::string ProcPath(pid_t APid, const std::string& AName) {
  return "/proc/" + std::to_string(APid) + "/" + AName;
}

// utime + stime of a stat file, in seconds.
double StatCpuSeconds(const std::string& APath) {
  const std::string stat = ReadFile(APath);
  // Fields after the command name in parentheses, which may hold blanks.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping ") " makes the state field 3; utime and stime are fields 14 and 15, in clock ticks,
  // e.g. 250 and 50 at 100 ticks a second give 3.0 seconds.
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

long StatusKb(pid_t APid, const std::string& AKey) {
  std::istringstream in(ReadFile(ProcPath(APid, "status")));
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, AKey.size() + 1, AKey + ":") == 0) return atol(line.c_str() + AKey.size() + 1);
  return -1;
}

bool ResetPeak(pid_t APid) {
  std::ofstream out(ProcPath(APid, "clear_refs"));
  // Writing 5 to clear_refs resets the peak resident size; the flush makes a refusal show in the
  // stream's state.
  out << "5";
  out.flush();
  return bool(out);
}

double CpuSeconds(pid_t APid) { return StatCpuSeconds(ProcPath(APid, "stat")); }

double ThreadCpuSeconds(pid_t ATid) {
  return StatCpuSeconds("/proc/self/task/" + std::to_string(ATid) + "/stat");
}

bool Descriptors(pid_t APid, std::map<int, std::string>& AFds) {
  const std::string base = ProcPath(APid, "fd");
  DIR* d = opendir(base.c_str());
  if (!d) return false;
  // Cleared only once the folder has opened, so on failure the caller's map is untouched; "." and
  // ".." are skipped by their leading dot.
  AFds.clear();
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') AFds[atoi(e->d_name)] = ReadLink(base + "/" + e->d_name);
  closedir(d);
  return true;
}

int OpenFds(pid_t APid) {
  std::map<int, std::string> fds;
  return Descriptors(APid, fds) ? static_cast<int>(fds.size()) : -1;
}

std::string FdList(pid_t APid) {
  std::map<int, std::string> fds;
  Descriptors(APid, fds);
  std::string out;
  for (const auto& fd : fds) out += std::to_string(fd.first) + " -> " + fd.second + "\n";
  return out;
}

pid_t FirstChild(pid_t APid, int ATimeoutMs) {
  const std::string path = ProcPath(APid, "task/" + std::to_string(APid) + "/children");
  pid_t child = -1;
  WaitUntil(
      [&] {
        std::istringstream in(ReadFile(path));
        return bool(in >> child);
      },
      ATimeoutMs, std::chrono::milliseconds(10));
  return child;
}

pid_t FindProcess(const std::string& AExe, const std::string& ACwd) {
  char real[PATH_MAX];
  // The exe links hold resolved paths, so AExe is resolved first; ACwd is compared as given and so
  // must be resolved and absolute.
  if (!realpath(AExe.c_str(), real)) return -1;
  DIR* proc = opendir("/proc");
  if (!proc) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    if (ReadLink(ProcPath(pid, "exe")) == real && ReadLink(ProcPath(pid, "cwd")) == ACwd) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

}  // namespace orvtest
