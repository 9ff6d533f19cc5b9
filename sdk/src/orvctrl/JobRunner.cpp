// A small pool of threads for work off the event thread; see JobRunner.h.
//
// Jobs and completions travel as pointers through two pipes, so that the
// posting thread and the loop never wait for a worker: a lock or condition
// variable shared with a worker that the scheduler has put aside (a busy
// host, a worker of low priority) would hold the event thread with it.
#include "orvctrl/JobRunner.h"

#include <event2/event.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace orvctrl {

namespace {

const int kDoneBatch = 64;  // completions run in one callback at most

// One pointer through a pipe: whole or not at all (below PIPE_BUF).
bool Put(int AFd, void* APtr) {
  for (;;) {
    const ssize_t n = write(AFd, &APtr, sizeof APtr);
    if (n == sizeof APtr) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// The next pointer from a pipe; false at its end, or when a non-blocking
// pipe has none.
bool Take(int AFd, void*& APtr) {
  for (;;) {
    const ssize_t n = read(AFd, &APtr, sizeof APtr);
    if (n == sizeof APtr) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

struct TJobRunner::TJob {
  TWork Work;
  TDone Done;
};

TJobRunner::TJobRunner(unsigned AMaxThreads, event_base* ABase, int ANice)
    : FMaxThreads(AMaxThreads > 0 ? AMaxThreads : 1), FNice(ANice) {
  // Workers wait for jobs and, while the loop is slow to read, for room
  // for completions; the jobs' pipe comes with the first job.
  if (!ABase) return;
  if (pipe2(FDone, O_CLOEXEC) != 0) throw std::runtime_error("Job runner: no pipe");
  fcntl(FDone[0], F_SETFL, O_NONBLOCK);
  FEvent = event_new(ABase, FDone[0], EV_READ | EV_PERSIST, DoneCallback, this);
  if (!FEvent || event_add(FEvent, nullptr) != 0) {
    Close();
    throw std::runtime_error("Job runner: no event");
  }
}

TJobRunner::~TJobRunner() {
  // The jobs not begun are dropped here; a worker that takes one from now on
  // hands it back, and one that finds no job (or the empty job that wakes
  // it) ends. The completions the loop has not run are dropped too.
  FStop = true;
  const auto drop = [](TJob* AJob) {
    AJob->Work(false);
    delete AJob;
  };
  void* p;
  if (FJobs[0] >= 0) {
    fcntl(FJobs[0], F_SETFL, O_NONBLOCK);
    while (Take(FJobs[0], p))
      if (p) drop(static_cast<TJob*>(p));
    for (size_t i = 0; i < FThreads.size(); ++i) Put(FJobs[1], nullptr);
    for (std::thread& t : FThreads) t.join();
    while (Take(FJobs[0], p))
      if (p) drop(static_cast<TJob*>(p));
  }
  for (TJob* job : FDropped) drop(job);
  if (FDone[0] >= 0)
    while (Take(FDone[0], p)) delete static_cast<TJob*>(p);
  Close();
}

void TJobRunner::Close() {
  if (FEvent) event_free(FEvent);
  FEvent = nullptr;
  for (int* fds : {FJobs, FDone})
    for (int i : {0, 1})
      if (fds[i] >= 0) close(fds[i]);
}

bool TJobRunner::Post(TWork AWork, TDone ADone) {
  std::lock_guard<std::mutex> guard(FPosting);  // posters only: no worker takes it
  // Posting never blocks: the pipe holds thousands of jobs.
  if (FJobs[0] < 0 && pipe2(FJobs, O_CLOEXEC | O_NONBLOCK) == 0)
    fcntl(FJobs[0], F_SETFL, 0);  // the workers wait in their reads
  if (FJobs[0] < 0) return false;
  // A thread more when the idle ones have queued jobs enough already.
  if (FQueued >= FIdle && FThreads.size() < FMaxThreads) {
    try {
      FThreads.emplace_back(&TJobRunner::Run, this);
    } catch (const std::system_error&) {
      if (FThreads.empty()) return false;  // the threads there take it later
    }
  }
  auto* job = new TJob{std::move(AWork), FEvent ? std::move(ADone) : TDone()};
  ++FQueued;
  if (Put(FJobs[1], job)) return true;
  --FQueued;  // the pipe is full: thousands of jobs wait
  delete job;
  return false;
}

size_t TJobRunner::Threads() const {
  std::lock_guard<std::mutex> guard(FPosting);
  return FThreads.size();
}

unsigned TJobRunner::SpareCores() {
  cpu_set_t set;
  unsigned cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

void TJobRunner::Run() {
  if (FNice != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), FNice);  // this thread only
  for (;;) {
    ++FIdle;
    void* p = nullptr;
    const bool took = Take(FJobs[0], p);
    --FIdle;
    if (!took || !p) return;
    --FQueued;
    auto* job = static_cast<TJob*>(p);
    if (FStop) {
      std::lock_guard<std::mutex> guard(FPosting);
      FDropped.push_back(job);
      continue;
    }
    job->Work(true);
    job->Work = nullptr;  // what the work held goes here, off the loop
    if (!job->Done || !Put(FDone[1], job)) delete job;
  }
}

void TJobRunner::DoneCallback(int AFd, short, void* AArg) {
  // A batch a pass: while workers finish jobs faster than the loop takes
  // them, the rest waits for the next pass, after the other events.
  void* p;
  for (int i = 0; i < kDoneBatch && Take(AFd, p); ++i) {
    auto* job = static_cast<TJob*>(p);
    job->Done();
    delete job;
  }
}

}  // namespace orvctrl
