// A gate that threads wait at until it opens: for tests that need work on
// other threads to stand still at a known point.
#pragma once

#include <condition_variable>
#include <mutex>

namespace orvtest {

class TGate {
 public:
  // Opens the gate and returns once every thread has gone through.
  ~TGate() {
    Open();
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait(lock, [this] { return FWaiting == 0; });
  }
  // Waits until the gate is open.
  void Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    ++FWaiting;
    FWake.notify_all();
    FWake.wait(lock, [this] { return FOpen; });
    --FWaiting;
    FWake.notify_all();
  }
  // Returns once AWaiting threads wait at the gate.
  void WaitFor(int AWaiting) {
    std::unique_lock<std::mutex> lock(FLock);
    FWake.wait(lock, [&] { return FWaiting >= AWaiting; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(FLock);
    FOpen = true;
    FWake.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  int FWaiting = 0;
  bool FOpen = false;
};

}  // namespace orvtest
