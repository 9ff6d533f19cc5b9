// Command 10's files checked by the MIB checker before they are loaded; see
// SnmpMibCheck.h.
#include "SnmpMibCheck.h"

#include <event2/event.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "SnmpMibFile.h"
#include "orvctrl/Control/Session.h"
#include "orvctrl/Debug.h"
#include "orvctrl/EventThread.h"
#include "orvctrl/Utils.h"

extern char** environ;

using orvctrl::Debug;

namespace {

// Output a checker may write; more is not read.
const size_t kMaxOutput = 4096;

timeval Ms(int AMs) { return timeval{AMs / 1000, (AMs % 1000) * 1000}; }

// ADesc moved above the descriptors the checker is given (0 to CopyFd), so
// that no dup2 of one of them overwrites another; -1 on failure.
int AboveCheckerFds(int ADesc) {
  if (ADesc < 0 || ADesc > TMibFile::CopyFd) return ADesc;
  const int moved = fcntl(ADesc, F_DUPFD_CLOEXEC, TMibFile::CopyFd + 1);
  close(ADesc);
  return moved;
}

// Whether the checker's output begins with its ready line.
bool Started(const std::string& AOutput) {
  const size_t n = strlen(TMibFile::ReadyLine);
  return AOutput.size() > n && AOutput.compare(0, n, TMibFile::ReadyLine) == 0 && AOutput[n] == '\n';
}

void CloseFd(int& AFd) {
  if (AFd >= 0) close(AFd);
  AFd = -1;
}

// Starts the checker: AFile on FileFd, ACopy on CopyFd, AOut as its standard
// output, /dev/null for its input and errors, no other descriptor, no
// blocked or ignored signal. 0 or an error number.
int StartChecker(pid_t& APid, int AFile, int ACopy, int AOut) {
  const std::string program = orvctrl::WorkingDir + TMibFile::CheckerName;
  const std::string bytes = std::to_string(TSnmp::TModules::MaxMibFileSize);
  const std::string nodes = std::to_string(TMibChecks::MaxNodes);
  char* const argv[] = {const_cast<char*>(program.c_str()),
                        const_cast<char*>(orvctrl::WorkingDir.c_str()),
                        const_cast<char*>(bytes.c_str()), const_cast<char*>(nodes.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, AOut, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, AFile, TMibFile::FileFd);
  posix_spawn_file_actions_adddup2(&actions, ACopy, TMibFile::CopyFd);
  // Sockets of the library and of the clients may lack close-on-exec: a
  // checker that held one would keep a port bound or a connection open.
  posix_spawn_file_actions_addclosefrom_np(&actions, TMibFile::CopyFd + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int err = posix_spawn(&APid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

}  // namespace

int TMibChecks::TimeLimitMs = 1000;
int TMibChecks::StartLimitMs = 30000;
size_t TMibChecks::MaxNodes = 10000;

// One command: its paths, the first of which is under way, and the checker
// of that path while it runs.
struct TMibChecks::TJob {
  TMibChecks* Owner;
  orvctrl::TSession* Session;  // held; null when there is none
  bool Forgotten = false;      // the session ended: nothing more is logged
  bool Done = false;           // every path done, the session released
  std::deque<TPath> Paths;
  pid_t Pid = -1;       // the checker; -1 when none runs
  int Out = -1;         // its standard output, read end
  int Copy = -1;        // the copy it writes, which is loaded when it passes
  event* Read = nullptr;
  event* Timer = nullptr;
  bool Ready = false;   // the checker has started the library
  bool Killed = false;  // by the timer
  std::string Output;
};

TMibChecks::TMibChecks(event_base* ABase, TSnmp::TModules& AModules)
    : FBase(ABase), FModules(AModules) {}

TMibChecks::~TMibChecks() {
  // A killed checker is gone at once unless the kernel holds it in a read
  // (a file system that hangs): then it is left behind after a second.
  for (const TJobRef& job : FJobs)
    if (job->Pid > 0) kill(job->Pid, SIGKILL);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (const TJobRef& job : FJobs) {
    while (job->Pid > 0 && waitpid(job->Pid, nullptr, WNOHANG) == 0 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job->Pid = -1;
    Reap(*job);
  }
}

void TMibChecks::Load(orvctrl::TSession* ASession, std::vector<TPath> APaths) {
  ORV_EVENT_THREAD_ONLY();
  if (APaths.empty()) return;
  TJobRef job(new TJob);
  job->Owner = this;
  job->Session = ASession;
  job->Paths.assign(APaths.begin(), APaths.end());
  if (ASession) ASession->Hold();
  FJobs.push_back(std::move(job));
  Pump();
}

void TMibChecks::Forget(orvctrl::TSession* ASession) {
  ORV_EVENT_THREAD_ONLY();
  for (auto it = FJobs.begin(); it != FJobs.end();) {
    TJob& job = **it;
    if (job.Session != ASession || job.Forgotten) {
      ++it;
      continue;
    }
    job.Forgotten = true;
    job.Session = nullptr;
    if (job.Pid > 0) {
      kill(job.Pid, SIGKILL);  // reaped when its output ends
      ++it;
    } else {
      it = FJobs.erase(it);
    }
  }
}

size_t TMibChecks::Running() const {
  size_t running = 0;
  for (const TJobRef& job : FJobs) running += job->Pid > 0;
  return running;
}

void TMibChecks::Pump() {
  for (auto it = FJobs.begin(); it != FJobs.end();) {
    TJob& job = **it;
    if (job.Pid <= 0 && !job.Done && (Running() < MaxRunning || job.Paths.empty())) Advance(job);
    if (job.Done)
      it = FJobs.erase(it);
    else
      ++it;
  }
}

void TMibChecks::Advance(TJob& AJob) {
  for (; !AJob.Paths.empty() && !AJob.Forgotten; AJob.Paths.pop_front()) {
    const TPath& path = AJob.Paths.front();
    if (path.Invalid)
      Debug(2, "ERROR: MIB file can not open (Invalid escape): %s", path.Path.c_str());
    else if (Spawn(AJob, path.Path))
      return;
  }
  AJob.Done = true;
  if (AJob.Session) AJob.Session->Release();
  AJob.Session = nullptr;
}

bool TMibChecks::Spawn(TJob& AJob, const std::string& APath) {
  int file = AboveCheckerFds(TSnmp::TModules::HoldMibFile(APath));
  if (file < 0) return false;  // refused, with its line
  if (!FBase) {
    close(file);
    Debug(2, "ERROR: MIB file could not be checked (no event loop): %s", APath.c_str());
    return false;
  }
  // Its output: a pipe; its copy of the file: a memfd. What fails here is
  // named by its own error, what fails to start by the checker's name.
  int pipeFds[2] = {-1, -1};
  int copy = -1;
  int err = 0;
  const char* who = "";
  if (pipe2(pipeFds, O_CLOEXEC) != 0 || (pipeFds[1] = AboveCheckerFds(pipeFds[1])) < 0 ||
      (copy = AboveCheckerFds(memfd_create("orvtrap-mib", MFD_CLOEXEC))) < 0)
    err = errno;
  else if ((err = StartChecker(AJob.Pid, file, copy, pipeFds[1])) != 0)
    who = TMibFile::CheckerName;
  int out = pipeFds[0];
  CloseFd(file);
  CloseFd(pipeFds[1]);
  if (err) {
    AJob.Pid = -1;
    CloseFd(out);
    CloseFd(copy);
    Debug(2, "ERROR: MIB file could not be checked (%s%s%s): %s", who, *who ? ": " : "",
          strerror(err), APath.c_str());
    return false;
  }
  fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
  AJob.Out = out;
  AJob.Copy = copy;
  AJob.Ready = false;
  AJob.Killed = false;
  AJob.Output.clear();
  AJob.Read = event_new(FBase, out, EV_READ | EV_PERSIST, ReadCallback, &AJob);
  AJob.Timer = evtimer_new(FBase, TimerCallback, &AJob);
  const timeval start = Ms(StartLimitMs);
  if (!AJob.Read || !AJob.Timer || event_add(AJob.Read, nullptr) != 0 ||
      evtimer_add(AJob.Timer, &start) != 0) {
    kill(AJob.Pid, SIGKILL);
    waitpid(AJob.Pid, nullptr, 0);  // killed: gone at once
    AJob.Pid = -1;
    Reap(AJob);
    Debug(2, "ERROR: MIB file could not be checked (no event): %s", APath.c_str());
    return false;
  }
  return true;
}

void TMibChecks::ReadCallback(int fd, short kind, void* userp) {
  TJob& job = *static_cast<TJob*>(userp);
  char buf[512];
  bool ended = false;  // its output ends when the checker has ended
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0 && job.Output.size() < kMaxOutput) job.Output.append(buf, static_cast<size_t>(n));
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    ended = n == 0 || errno != EAGAIN;
    break;
  }
  if (ended) {
    job.Owner->Finish(job);
  } else if (!job.Ready && !job.Killed && Started(job.Output)) {
    // The file's time starts once the checker has started the library.
    job.Ready = true;
    const timeval limit = Ms(TimeLimitMs);
    evtimer_add(job.Timer, &limit);
  }
}

void TMibChecks::TimerCallback(int fd, short kind, void* userp) {
  TJob& job = *static_cast<TJob*>(userp);
  job.Killed = true;
  kill(job.Pid, SIGKILL);  // its output ends, and Finish follows
}

void TMibChecks::Reap(TJob& AJob) {
  if (AJob.Pid > 0) waitpid(AJob.Pid, nullptr, 0);
  AJob.Pid = -1;
  if (AJob.Read) event_free(AJob.Read);
  if (AJob.Timer) event_free(AJob.Timer);
  AJob.Read = AJob.Timer = nullptr;
  CloseFd(AJob.Out);
  CloseFd(AJob.Copy);
}

void TMibChecks::Finish(TJob& AJob) {
  // Its output ends when the process has ended, past its memory's release:
  // the wait is short.
  int status = 0;
  waitpid(AJob.Pid, &status, 0);
  AJob.Pid = -1;
  const std::string path = AJob.Paths.empty() ? "" : AJob.Paths.front().Path;
  const bool started = Started(AJob.Output);
  const std::string result = started ? AJob.Output.substr(strlen(TMibFile::ReadyLine) + 1) : "";
  unsigned long long nodes = 0;
  char reason[200] = "";
  const bool counted =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
      sscanf(result.c_str(), (std::string(TMibFile::NodesLine) + " %llu").c_str(), &nodes) == 1;
  if (AJob.Forgotten) {
    AJob.Paths.clear();
  } else if (AJob.Killed && started) {
    Debug(2, "ERROR: MIB file takes longer than %d ms to read: %s", TimeLimitMs, path.c_str());
  } else if (AJob.Killed) {
    Debug(2, "ERROR: MIB file could not be checked (the checker did not start within %d ms): %s",
          StartLimitMs, path.c_str());
  } else if (counted && nodes > MaxNodes) {
    Debug(2, "ERROR: MIB file defines more than %zu nodes: %s", MaxNodes, path.c_str());
  } else if (counted) {
    FModules.LoadMIB(path, AJob.Copy);
  } else if (sscanf(result.c_str(), (std::string(TMibFile::FailedLine) + " %199[^\n]").c_str(),
                    reason) == 1) {
    Debug(2, "ERROR: MIB file could not be checked (%s): %s", reason, path.c_str());
  } else if (WIFSIGNALED(status)) {
    Debug(2, "ERROR: MIB file could not be checked (the checker ended by signal %d): %s",
          WTERMSIG(status), path.c_str());
  } else {
    Debug(2, "ERROR: MIB file could not be checked (the checker ended with code %d): %s",
          WIFEXITED(status) ? WEXITSTATUS(status) : -1, path.c_str());
  }
  Reap(AJob);
  if (!AJob.Paths.empty()) AJob.Paths.pop_front();
  // Its next path after the commands that wait: one client's long list does
  // not keep the others' files waiting.
  for (auto it = FJobs.begin(); it != FJobs.end(); ++it)
    if (it->get() == &AJob) {
      FJobs.splice(FJobs.end(), FJobs, it);
      break;
    }
  Pump();
}
