// The job runner: jobs on a bounded pool of threads, completions on the
// event loop, and a stop that drops what has not begun.
#include <event2/event.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Gate.h"
#include "Pump.h"
#include "Wait.h"
#include "orvctrl/JobRunner.h"

namespace {

using orvtest::TGate;

class JobRunner : public ::testing::Test {
 protected:
  ~JobRunner() override { event_base_free(Base); }
  event_base* Base = event_base_new();
};

// Jobs run beside each other on at most the bound of threads, each
// completion on the loop's thread after its job.
TEST_F(JobRunner, JobsRunOnTheBoundedPoolAndCompleteOnTheLoop) {
  orvctrl::TJobRunner runner(3, Base);
  TGate gate;
  std::mutex lock;
  std::set<std::thread::id> workers;
  std::vector<int> done;
  const std::thread::id loop = std::this_thread::get_id();
  for (int i = 0; i < 6; ++i)
    ASSERT_TRUE(runner.Post(
        [&](bool ARun) {
          ASSERT_TRUE(ARun);
          {
            std::lock_guard<std::mutex> guard(lock);
            workers.insert(std::this_thread::get_id());
          }
          gate.Wait();
        },
        [&, i] {
          EXPECT_EQ(std::this_thread::get_id(), loop);
          done.push_back(i);
        }));
  gate.WaitFor(3);  // three at once: the pool is full, the rest wait
  EXPECT_EQ(runner.Threads(), 3u);
  EXPECT_TRUE(done.empty());
  gate.Open();
  ASSERT_TRUE(orvtest::PumpUntil(Base, [&] { return done.size() == 6; }, 10000));
  EXPECT_EQ(workers.size(), 3u);
  EXPECT_EQ(runner.Threads(), 3u);
}

// The stop drops the jobs not begun (each told so, on the stopping thread),
// waits for the one under way and drops its completion.
TEST_F(JobRunner, StopDropsWhatHasNotBegun) {
  auto runner = std::make_unique<orvctrl::TJobRunner>(1, Base);
  TGate gate;
  std::atomic<bool> finished{false};
  bool completed = false;
  ASSERT_TRUE(runner->Post(
      [&](bool) {
        gate.Wait();
        finished = true;
      },
      [&] { completed = true; }));
  std::mutex lock;
  std::vector<std::pair<bool, std::thread::id>> dropped;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(runner->Post([&](bool ARun) {
      std::lock_guard<std::mutex> guard(lock);
      dropped.emplace_back(ARun, std::this_thread::get_id());
    }));
  gate.WaitFor(1);
  std::thread::id stopper;
  std::thread stop([&] {
    stopper = std::this_thread::get_id();
    runner.reset();
  });
  ASSERT_TRUE(orvtest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return dropped.size() == 5;
      },
      10000));
  EXPECT_FALSE(finished);  // the stop waits for it
  gate.Open();
  stop.join();
  EXPECT_TRUE(finished);
  for (const auto& d : dropped) {
    EXPECT_FALSE(d.first);
    EXPECT_EQ(d.second, stopper);
  }
  orvtest::PumpUntil(Base, [] { return false; }, 50);
  EXPECT_FALSE(completed);
}

}  // namespace
