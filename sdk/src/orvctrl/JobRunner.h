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

#include <condition_variable>
#include <deque>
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
  // ANice (background work above 0, so that it never keeps the event thread
  // waiting for a processor). Without ABase, no job may have a completion.
  // Throws std::runtime_error when the loop's wake-up cannot be made.
  explicit TJobRunner(unsigned AMaxThreads, event_base* ABase = nullptr, int ANice = 0);
  ~TJobRunner();
  TJobRunner(const TJobRunner&) = delete;
  TJobRunner& operator=(const TJobRunner&) = delete;

  // Queues the job; false when no thread runs and none could be started:
  // then nothing is queued and the caller does the work itself.
  bool Post(TWork AWork, TDone ADone = nullptr);

  // Threads started so far.
  size_t Threads() const;
  // The processors this process may run on, less one; at least one.
  static unsigned SpareCores();

 private:
  struct TJob {
    TWork Work;
    TDone Done;
  };
  void Run();  // a worker thread
  static void DoneCallback(int AFd, short AEvent, void* AArg);

  const unsigned FMaxThreads;
  const int FNice;
  mutable std::mutex FLock;  // guards everything below but the threads' handles
  std::condition_variable FWake;
  std::deque<TJob> FJobs;     // not begun
  std::deque<TDone> FDone;    // finished, their completions not yet run
  unsigned FIdle = 0;         // threads waiting for a job
  bool FStop = false;
  std::vector<std::thread> FThreads;
  int FNotify = -1;           // eventfd the loop watches for completions
  event* FEvent = nullptr;
};

}  // namespace orvctrl
