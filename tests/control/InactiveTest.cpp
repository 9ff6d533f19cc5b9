// Inactivity time-outs: the warning lead, the stages with their callback and
// lines at T - W, T and T + 3 seconds, and a good frame that keeps a session.
#include "Harness.h"

namespace orvtest {
namespace {

using Clock = std::chrono::steady_clock;

struct Stage {
  orvctrl::TSession* Session;
  int Stage;
  int Seconds;
  Clock::time_point At;
};
std::vector<Stage> Stages;

void OnWarning(orvctrl::TSession* ASession, int AStage, int ASeconds) {
  Stages.push_back({ASession, AStage, ASeconds, Clock::now()});
}

double Since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct InactiveTest : ControlTest {
  void SetUp() override {
    ControlTest::SetUp();
    Stages.clear();
  }
};

TEST_F(InactiveTest, WarningLeadFollowsTheTimeout) {
  auto* s = new orvctrl::TSession(0, "raw://10.0.0.5:999", Srv);
  const std::pair<int, int> cases[] = {{600, 120}, {300, 120}, {299, 99}, {90, 30}, {2, 0}, {1, 0}};
  for (const auto& c : cases) {
    s->SetInactiveTimeout(c.first, OnWarning);
    EXPECT_EQ(orvctrl::TSessionProbe::Warning(s), c.second) << c.first;
    EXPECT_EQ(orvctrl::TSessionProbe::State(s), 1);
  }
  s->SetInactiveTimeout(0);
  EXPECT_EQ(orvctrl::TSessionProbe::State(s), 0);
  delete s;
  EXPECT_TRUE(Stages.empty());
}

TEST_F(InactiveTest, IdleClientIsWarnedNotifiedAndClosed) {
  Srv->SetInactiveTimeout(3, OnWarning);  // W = 1: 2 s, 3 s, 6 s
  auto start = Clock::now();
  auto c = Greeted();
  std::string url = "raw://127.0.0.1:" + std::to_string(c->LocalPort());
  orvctrl::TSession* s = SessionOf(c->LocalPort());
  ASSERT_TRUE(PumpUntil([&] { return !Srv->With(orvctrl::MSG_SESSION_DONE).empty(); }, 30000));
  auto closed = Clock::now();

  ASSERT_EQ(Stages.size(), 2u);
  EXPECT_EQ(Stages[0].Session, s);
  EXPECT_EQ(Stages[0].Stage, 2);
  EXPECT_EQ(Stages[0].Seconds, 1);
  // Each stage comes at its time or later (a busy machine only delays them).
  EXPECT_GE(Since(start, Stages[0].At), 1.9);
  EXPECT_EQ(Stages[1].Stage, 3);
  EXPECT_EQ(Stages[1].Seconds, 3);
  EXPECT_GE(Since(start, Stages[1].At), 2.9);
  EXPECT_GE(Since(start, closed), 5.9);
  EXPECT_EQ(Srv->With(orvctrl::MSG_SESSION_DONE)[0].Body,
            "{\"err_str\": \"Connection closed\", \"res\": 0, \"url\": \"" + url + "\"}");

  // The idle client itself heard both lines before its connection ended.
  TFrame f;
  ASSERT_TRUE(c->ReadFrame(&f, 10000));
  EXPECT_EQ(f.Body, LogBody("WARNING: Client " + url +
                            " is not active, in 1 seconds will be closed by server"));
  ASSERT_TRUE(c->ReadFrame(&f, 10000));
  EXPECT_EQ(f.Body, LogBody("Client " + url + " is not active, in 3 seconds will be terminated"));
  EXPECT_TRUE(c->WaitClosed(10000));
}

TEST_F(InactiveTest, GoodFrameAfterFinalNoticeKeepsTheSession) {
  Srv->SetInactiveTimeout(3, OnWarning);
  auto c = Greeted();
  ASSERT_TRUE(PumpUntil([&] { return Stages.size() == 2; }, 30000));
  auto notice = Clock::now();
  ASSERT_TRUE(c->SendMessage(3, "{}"));
  // The session lives and is warned anew, then notified anew: the close that
  // was due 3 s after the first notice would have come before this notice,
  // due 3 s after the frame (timers run in the order they are due).
  const auto ended = [&] { return !Srv->With(orvctrl::MSG_SESSION_DONE).empty(); };
  ASSERT_TRUE(PumpUntil([&] { return Stages.size() == 4 || ended(); }, 30000));
  ASSERT_FALSE(ended());
  ASSERT_EQ(Stages.size(), 4u);
  EXPECT_EQ(Stages[2].Stage, 2);
  EXPECT_GT(Since(notice, Stages[2].At), 1.5);
  EXPECT_EQ(Stages[3].Stage, 3);
  EXPECT_EQ(Srv->With(orvctrl::MSG_COMMAND).size(), 1u);
}

}  // namespace
}  // namespace orvtest
