// A small pool of threads for work off the event thread; see JobRunner.h.
#include "orvctrl/JobRunner.h"

#include <event2/event.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace orvctrl {

TJobRunner::TJobRunner(unsigned AMaxThreads, event_base* ABase, int ANice)
    : FMaxThreads(AMaxThreads > 0 ? AMaxThreads : 1), FNice(ANice) {
  if (!ABase) return;
  FNotify = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FNotify < 0) throw std::runtime_error("Job runner: no eventfd");
  FEvent = event_new(ABase, FNotify, EV_READ | EV_PERSIST, DoneCallback, this);
  if (!FEvent || event_add(FEvent, nullptr) != 0) {
    if (FEvent) event_free(FEvent);
    close(FNotify);
    throw std::runtime_error("Job runner: no event");
  }
}

TJobRunner::~TJobRunner() {
  std::deque<TJob> dropped;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
    dropped.swap(FJobs);
  }
  FWake.notify_all();
  for (TJob& job : dropped) job.Work(false);
  for (std::thread& t : FThreads) t.join();
  if (FEvent) event_free(FEvent);
  if (FNotify >= 0) close(FNotify);
}

bool TJobRunner::Post(TWork AWork, TDone ADone) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    // A thread more when the idle ones have queued jobs enough already.
    if (FJobs.size() >= FIdle && FThreads.size() < FMaxThreads) {
      try {
        FThreads.emplace_back(&TJobRunner::Run, this);
      } catch (const std::system_error&) {
        if (FThreads.empty()) return false;  // the threads there take it later
      }
    }
    FJobs.push_back(TJob{std::move(AWork), FEvent ? std::move(ADone) : TDone()});
  }
  FWake.notify_one();
  return true;
}

size_t TJobRunner::Threads() const {
  std::lock_guard<std::mutex> guard(FLock);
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
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    ++FIdle;
    FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
    --FIdle;
    if (FStop) return;
    TJob job = std::move(FJobs.front());
    FJobs.pop_front();
    lock.unlock();
    job.Work(true);
    job.Work = nullptr;  // what the work held goes here, off the loop
    lock.lock();
    if (job.Done) {
      const bool first = FDone.empty();
      FDone.push_back(std::move(job.Done));
      const uint64_t one = 1;
      if (first) (void)!write(FNotify, &one, sizeof one);
    }
  }
}

void TJobRunner::DoneCallback(int AFd, short, void* AArg) {
  uint64_t count;
  while (read(AFd, &count, sizeof count) > 0) {
  }
  auto* self = static_cast<TJobRunner*>(AArg);
  std::deque<TDone> done;
  {
    std::lock_guard<std::mutex> guard(self->FLock);
    done.swap(self->FDone);
  }
  for (TDone& d : done) d();
}

}  // namespace orvctrl
