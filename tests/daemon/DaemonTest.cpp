// The event thread and Exec outside the service manager, in process.
#include <dirent.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include "Support.h"
#include "orvctrl/Daemon/Daemon.h"
#include "orvctrl/Debug.h"

namespace orvctrl {
struct TDaemonProbe {
  static void Terminate(TDaemon& ADaemon) { ADaemon.Terminate(); }
};
}  // namespace orvctrl

namespace {

using daemontest::milliseconds;

int ThreadCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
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

TEST_F(EventThread, ExecWithoutServiceManagerStopsAndJoinsTheThread) {
  int before = ThreadCount();
  orvctrl::TDaemon daemon(FBase);
  daemon.Exec();
  EXPECT_TRUE(daemon.Terminated);
  EXPECT_EQ(ThreadCount(), before);  // the event thread has been joined
}

TEST_F(EventThread, CallbacksRunOnTheEventThreadAndTerminateEndsIt) {
  orvctrl::TDaemon daemon(FBase);
  std::promise<void> ended;
  std::thread loop([&] {
    orvctrl::TDaemon::_Thread(&daemon);
    ended.set_value();
  });
  std::promise<std::thread::id> ranOn;
  event* ev = event_new(FBase, -1, 0, RecordThread, &ranOn);
  event_active(ev, 0, 0);  // from the main thread, while the loop runs
  std::future<std::thread::id> id = ranOn.get_future();
  ASSERT_EQ(id.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(id.get(), loop.get_id());

  orvctrl::TDaemonProbe::Terminate(daemon);
  // Terminate wakes the idle loop: it ends with no further event.
  const bool stopped = ended.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(stopped);
  if (!stopped) orvctrl::TDaemonProbe::Terminate(daemon);
  loop.join();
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

// A timer that fires at once and arms itself again: back-to-back passes of
// one callback each.
struct TBusyTimer {
  event* Ev = nullptr;
  static void Fire(evutil_socket_t, short, void* AArg) {
    const timeval now = {0, 0};
    event_add(static_cast<TBusyTimer*>(AArg)->Ev, &now);
  }
};

// Terminate at any moment (before the first pass, while a pass waits for
// events, while one runs callbacks, between two passes) ends the thread: a
// break request made between passes is cleared by the next one, so Terminate
// must wake the thread some other way.
TEST_F(EventThread, TerminateAtAnyMomentEndsTheThread) {
  std::mt19937 random(20261214);
  for (int i = 0; i < 400; ++i) {
    TBusyTimer busy;
    if (i % 2) {
      busy.Ev = evtimer_new(FBase, TBusyTimer::Fire, &busy);
      TBusyTimer::Fire(-1, 0, &busy);
    }
    orvctrl::TDaemon daemon(FBase);
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::thread loop([&] {
      orvctrl::TDaemon::_Thread(&daemon);
      ended.set_value();
    });
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
    orvctrl::TDaemonProbe::Terminate(daemon);
    const bool stopped = end.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(stopped) << "round " << i << (busy.Ev ? ", busy" : ", idle");
    if (!stopped) orvctrl::TDaemonProbe::Terminate(daemon);
    loop.join();
    if (busy.Ev) event_free(busy.Ev);
    if (!stopped) break;
  }
}

std::string ReadAll(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct TLogPass {
  std::string Path;
  std::string FileInPass;  // the file as the callback saw it after its first line
};

void LogTwoLines(evutil_socket_t, short, void* AArg) {
  auto* pass = static_cast<TLogPass*>(AArg);
  orvctrl::Debug(1, "first line of the pass");
  pass->FileInPass = ReadAll(pass->Path);
  orvctrl::Debug(1, "second line of the pass");
}

// The event thread gathers standard output and the log file over each pass
// and writes them after it, though no further event comes.
TEST_F(EventThread, LinesOfAPassReachTheFileAfterIt) {
  daemontest::TTempDir dir;
  TLogPass pass{dir.Path() + "/daemon.log", ""};
  orvctrl::DebugFilename = pass.Path;
  orvctrl::TDaemon daemon(FBase);
  std::thread loop(orvctrl::TDaemon::_Thread, &daemon);
  event* ev = event_new(FBase, -1, 0, LogTwoLines, &pass);
  event_active(ev, 0, 0);
  orvtest::WaitUntil([&] { return ReadAll(pass.Path).find("second line") != std::string::npos; }, 10000);
  orvctrl::TDaemonProbe::Terminate(daemon);
  loop.join();
  event_free(ev);
  orvctrl::DebugFilename.clear();

  EXPECT_EQ(pass.FileInPass, "");
  const std::string file = ReadAll(pass.Path);
  EXPECT_NE(file.find(": first line of the pass\n"), std::string::npos) << file;
  EXPECT_NE(file.find(": second line of the pass\n"), std::string::npos) << file;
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
