// The registered event thread: who passes the check, the service host's
// event thread registering itself, and the abort of an entry point called
// from another thread (debug builds).
#include <event2/event.h>
#include <event2/thread.h>

#include <future>

#include "Harness.h"
#include "orvctrl/Daemon/Daemon.h"
#include "orvctrl/EventThread.h"

namespace orvctrl {
struct TDaemonProbe {
  static void Terminate(TDaemon& ADaemon) { ADaemon.Terminate(); }
};
}  // namespace orvctrl

namespace orvtest {
namespace {

bool OnEventThreadElsewhere() {
  return std::async(std::launch::async, orvctrl::OnEventThread).get();
}

TEST(EventThreadCheck, OnlyTheRegisteredThreadPassesWhileOneIs) {
  EXPECT_TRUE(orvctrl::OnEventThread());
  EXPECT_TRUE(OnEventThreadElsewhere());
  {
    const orvctrl::TEventThread registered;
    EXPECT_TRUE(orvctrl::OnEventThread());
    EXPECT_FALSE(OnEventThreadElsewhere());
    // A thread that takes the loop over for a while hands it back.
    std::thread([] {
      {
        const orvctrl::TEventThread inner;
        EXPECT_TRUE(orvctrl::OnEventThread());
      }
      EXPECT_FALSE(orvctrl::OnEventThread());
    }).join();
    EXPECT_TRUE(orvctrl::OnEventThread());
  }
  EXPECT_TRUE(OnEventThreadElsewhere());
}

void RecordOnEventThread(evutil_socket_t, short, void* AArg) {
  static_cast<std::promise<bool>*>(AArg)->set_value(orvctrl::OnEventThread());
}

// The service host's event thread registers itself while it runs: its
// callbacks pass, the main thread does not; once it has ended the main
// thread passes again (it logs the shut-down).
TEST(EventThreadCheck, TheServiceHostsThreadIsRegisteredWhileItRuns) {
  evthread_use_pthreads();
  event_base* base = event_base_new();
  ASSERT_NE(base, nullptr);
  {
    orvctrl::TDaemon daemon(base);
    std::thread loop(orvctrl::TDaemon::_Thread, &daemon);
    std::promise<bool> inCallback;
    event* ev = event_new(base, -1, 0, RecordOnEventThread, &inCallback);
    event_active(ev, 0, 0);
    std::future<bool> passed = inCallback.get_future();
    ASSERT_EQ(passed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(passed.get());
    EXPECT_FALSE(orvctrl::OnEventThread());  // registered before its first callback ran
    orvctrl::TDaemonProbe::Terminate(daemon);
    loop.join();
    event_free(ev);
    EXPECT_TRUE(orvctrl::OnEventThread());
  }
  event_base_free(base);
}

using EventThreadCheckDeathTest = ControlTest;

// Every entry point only the event thread may call aborts, naming itself,
// when another thread calls it while the test's thread drives the loop.
TEST_F(EventThreadCheckDeathTest, EntryPointsAbortOffTheEventThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled only into debug builds";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto c = Greeted();
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_NE(s, nullptr);
  char body[] = "x";
  const orvctrl::TOutFrame frame(orvctrl::MSG_LOG, body, sizeof body);
  const struct {
    const char* Name;  // a pattern of the line the abort prints
    std::function<void()> Call;
  } cases[] = {
      {"orvctrl::Debug\\(", [] { orvctrl::Debug(1, "from elsewhere"); }},
      {"TServer::SendMessageExcept",
       [&] { Srv->SendMessageAll(orvctrl::MSG_LOG, body, sizeof body); }},
      {"TServer::SendMessageTo",
       [&] { Srv->SendMessageTo(orvctrl::MSG_LOG, body, sizeof body, s); }},
      {"TServer::SendFrameTo", [&] { Srv->SendFrameTo(frame, s); }},
      {"TSession::SendBuffers", [&] { s->SendString("x"); }},
      {"TSession::Close\\(\\)", [&] { s->Close(); }},
      {"TSession::Close\\(int", [&] { s->Close(-9, "from elsewhere"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    EXPECT_DEATH(std::thread(k.Call).join(),
                 std::string(k.Name) + ".*called off the event thread");
  }
  // The same calls on the loop's own thread pass.
  for (const auto& k : cases) k.Call();
}

}  // namespace
}  // namespace orvtest
