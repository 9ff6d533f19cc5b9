// Work off the event thread: a small pool of threads that runs posted jobs.
//
//   orvctrl::TJobRunner runner(3, base);   // at most 3 threads; completions on base
//   runner.Post([key](bool ARun) { if (ARun) Derive(key); },  // on a worker
//               [key] { Use(key); });                         // then on the loop
//
// Jobs start in the order posted, each on the first idle thread; a thread
// is started when a job finds none idle (up to the bound) and stays until
// the runner goes. A job's completion, when it has one, runs on the loop of
// the event base given to the runner once the job has run; completions come
// in the order their jobs finished.
//
// The destructor drops the jobs not begun: each is called with ARun false,
// on the destroying thread, so that it can give back what it holds (a
// descriptor to close, say) without doing its work. It waits for the jobs
// under way and drops every completion not yet run. The event base must
// outlive the runner; the runner is made and destroyed while its loop does
// not run, or on the loop's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct event;
struct event_base;

namespace orvctrl {

class TJobRunner {
 public:
  // The work: ARun true on a worker thread, false when dropped at the stop.
  typedef std::function<void(bool ARun)> TWork;
  // What follows the work on the loop.
  typedef std::function<void()> TDone;

  // At most AMaxThreads threads (at least one), each at the nice value
  // ANice (background work above 0, so that it leaves the processors to
  // the event thread). Without ABase, no job may have a completion. Throws
  // std::runtime_error when the loop's pipe or event cannot be made.
  explicit TJobRunner(unsigned AMaxThreads, event_base* ABase = nullptr, int ANice = 0);
  ~TJobRunner();
  TJobRunner(const TJobRunner&) = delete;
  TJobRunner& operator=(const TJobRunner&) = delete;

  // Queues the job without waiting for any thread; false when no thread
  // runs and none could be started, the jobs' pipe cannot be made, or
  // thousands of jobs wait already:
  // then nothing is queued and the caller does the work itself. Some
  // thousand completions may wait for the loop at most.
  bool Post(TWork AWork, TDone ADone = nullptr);

  // Threads started so far.
  size_t Threads() const;
  // The processors this process may run on, less one; at least one.
  static unsigned SpareCores();

 private:
  struct TJob;
  void Run();  // a worker thread
  void Close();
  static void DoneCallback(int AFd, short AEvent, void* AArg);

  const unsigned FMaxThreads;
  const int FNice;
  int FJobs[2] = {-1, -1};  // pipe of TJob pointers to the workers; null ends one
  int FDone[2] = {-1, -1};  // pipe of finished TJob pointers to the loop
  event* FEvent = nullptr;  // the loop's read event on FDone
  std::atomic<int> FQueued{0};  // jobs in FJobs
  std::atomic<int> FIdle{0};    // threads waiting for a job
  std::atomic<bool> FStop{false};
  mutable std::mutex FPosting;  // guards FThreads and FDropped; never taken by a worker but at the stop
  std::vector<std::thread> FThreads;
  std::vector<TJob*> FDropped;  // taken by a worker after the stop began
};

}  // namespace orvctrl
