// The event thread and Exec outside the service manager, in process.
#include <dirent.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "Support.h"
#include "orvctrl/Daemon/Daemon.h"

namespace orvctrl {
struct TDaemonProbe {
  static void Terminate(TDaemon& ADaemon) { ADaemon.Terminate(); }
};
}  // namespace orvctrl

namespace {

using daemontest::Clock;
using daemontest::milliseconds;

int ThreadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
}

milliseconds Since(Clock::time_point AStart) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - AStart);
}

class EventThread : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("NOTIFY_SOCKET");
    evthread_use_pthreads();
    FBase = event_base_new();
    ASSERT_NE(FBase, nullptr);
  }
  void TearDown() override { event_base_free(FBase); }
  event_base* FBase = nullptr;
};

// Records the thread a callback ran on.
void RecordThread(evutil_socket_t, short, void* AArg) {
  static_cast<std::promise<std::thread::id>*>(AArg)->set_value(std::this_thread::get_id());
}

TEST_F(EventThread, ExecWithoutServiceManagerStopsAndJoinsAtOnce) {
  int before = ThreadCount();
  orvctrl::TDaemon daemon(FBase);
  Clock::time_point start = Clock::now();
  daemon.Exec();
  EXPECT_LT(Since(start), milliseconds(1000));
  EXPECT_TRUE(daemon.Terminated);
  EXPECT_EQ(ThreadCount(), before);  // the event thread has been joined
}

TEST_F(EventThread, CallbacksRunOnTheEventThreadAndTerminateEndsItQuickly) {
  orvctrl::TDaemon daemon(FBase);
  std::thread loop(orvctrl::TDaemon::_Thread, &daemon);
  std::promise<std::thread::id> ranOn;
  event* ev = event_new(FBase, -1, 0, RecordThread, &ranOn);
  event_active(ev, 0, 0);  // from the main thread, while the loop runs
  std::future<std::thread::id> id = ranOn.get_future();
  ASSERT_EQ(id.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(id.get(), loop.get_id());

  Clock::time_point start = Clock::now();
  orvctrl::TDaemonProbe::Terminate(daemon);
  loop.join();
  EXPECT_LT(Since(start), milliseconds(500));  // one pass and 1 ms, with room
  event_free(ev);
}

TEST_F(EventThread, TerminatedIsTestedBeforeTheFirstPass) {
  orvctrl::TDaemon daemon(FBase);
  std::promise<std::thread::id> ranOn;
  event* ev = event_new(FBase, -1, 0, RecordThread, &ranOn);
  event_active(ev, 0, 0);
  daemon.Terminated = true;
  orvctrl::TDaemon::_Thread(&daemon);
  EXPECT_EQ(ranOn.get_future().wait_for(milliseconds(0)), std::future_status::timeout);
  event_free(ev);
}

TEST(ServiceLayer, WithoutNotifySocketTheServiceCallsFail) {
  unsetenv("NOTIFY_SOCKET");
  char name[] = "";
  SERVICE_TABLE_ENTRYA table[] = {{name, orvctrl::ServiceMain}, {nullptr, nullptr}};
  EXPECT_EQ(StartServiceCtrlDispatcherA(table), FALSE);
  EXPECT_EQ(GetServiceLastError(), DWORD(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_EQ(RegisterServiceCtrlHandlerExA("", orvctrl::HandlerEx, nullptr), nullptr);
  SERVICE_STATUS status = {};
  EXPECT_EQ(SetServiceStatus(nullptr, &status), FALSE);
}

}  // namespace
