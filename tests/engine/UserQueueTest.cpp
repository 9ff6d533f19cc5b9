// Subscription changes whose SNMPv3 keys are derived off the event thread:
// the log lines and outcomes of commands 5 and 7 and of a session's end come
// in order per session and per entry, users sharing pass phrases share their
// derivation, a flood holds only the flooding session, and the keys decode
// real traps sent by snmptrap. Where a test needs keys to wait, it keeps the
// key workers busy (TStalledKeys), so no outcome hangs on the machine's speed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "EngineHarness.h"
#include "Gate.h"
#include "Net.h"
#include "SnmpUserQueue.h"
#include "SnmpUsm.h"
#include "Wait.h"
#include "orvctrl/Control/Custom.h"
#include "orvctrl/Control/Session.h"

using ::testing::ElementsAreArray;

namespace orvtest {
namespace {

const char kMac[] = "00:11:22:33:44:55";

// {"name": ..., "mac": ..., codes and pass phrases}, one element of "user".
std::string UserElement(const std::string& AName, const std::string& AMAC, int AAuth,
                        const std::string& AAuthPass, int APriv, const std::string& APrivPass) {
  return "{\"name\": \"" + AName + "\", \"mac\": \"" + AMAC + "\", \"auth_type\": " +
         std::to_string(AAuth) + ", \"auth_pass\": \"" + AAuthPass + "\", \"priv_type\": " +
         std::to_string(APriv) + ", \"priv_pass\": \"" + APrivPass + "\"}";
}

std::string Mac(int AIndex) {
  char mac[32];
  snprintf(mac, sizeof mac, "00:11:22:33:%02x:%02x", AIndex / 256, AIndex % 256);
  return mac;
}

// Command 5 of AUsers users APrefix<i>, each with pass phrases of its own.
std::string AddOwnUsers(const std::string& APrefix, int AUsers, int AFirst = 0) {
  std::string users;
  for (int i = AFirst; i < AFirst + AUsers; ++i)
    users += (i > AFirst ? ", " : "") + UserElement(APrefix, Mac(i), 2, "authpass" + std::to_string(i),
                                                    2, "privpass" + std::to_string(i));
  return "{\"cmd\": 5, \"user\": [" + users + "]}";
}

// Keeps every key worker busy until Release or its end: keys asked for
// meanwhile wait.
class TStalledKeys {
 public:
  explicit TStalledKeys(TKeys& AKeys) {
    for (unsigned i = 0; i < AKeys.Workers(); ++i) AKeys.Runner()->Post([this](bool) { FGate.Wait(); });
    FGate.WaitFor(static_cast<int>(AKeys.Workers()));
  }
  void Release() { FGate.Open(); }

 private:
  TGate FGate;  // its end waits for every worker to leave
};

class UserQueue : public EngineTest {
 protected:
  std::string Url(FrameClient& AClient) {
    return "raw://127.0.0.1:" + std::to_string(AClient.LocalPort());
  }
  std::string Created(FrameClient& AClient, const std::string& AName, const std::string& AMAC) {
    return "OrvCTRL session '" + Url(AClient) + "' assigned to SNMP user '" + AName + ":" + AMAC +
           "' [CREATE]";
  }
  // The log lines from the first that begins with AFrom on, once ALast is there.
  std::vector<std::string> LinesFrom(const std::string& AFrom, const std::string& ALast) {
    EXPECT_TRUE(WaitLog(ALast, 1, 60000)) << ALast;
    std::vector<std::string> lines;
    for (const std::string& l : Log())
      if (!lines.empty() || l.rfind(AFrom, 0) == 0) lines.push_back(l);
    return lines;
  }
  // Only the lines that begin with AHead.
  static std::vector<std::string> Only(const std::vector<std::string>& ALines,
                                       const std::string& AHead) {
    std::vector<std::string> out;
    for (const std::string& l : ALines)
      if (l.rfind(AHead, 0) == 0) out.push_back(l);
    return out;
  }
  TUserQueue& Queue() { return Engine->UserQueue(); }
  int Calls = 0;  // of a ready callback
  // Runs one pass of the loop at a time (as the event thread does) until
  // ADone(): a test sees what holds between two passes.
  bool Step(const std::function<bool()>& ADone) {
    return WaitUntil(
        [&] {
          if (ADone()) return true;
          event_base_loop(Base, EVLOOP_ONCE | EVLOOP_NONBLOCK);
          return ADone();
        },
        10000, std::chrono::microseconds(0));
  }
};

// One command with every outcome of command 5, and a command 7 right
// behind it that finds what the first made: the lines are those of the
// changes run one by one, in order.
TEST_F(UserQueue, LinesAndOutcomesInArrivalOrder) {
  auto client = Client();
  const std::string url = Url(*client);
  const std::string u1 = UserElement("u1", kMac, 2, "authpass1", 2, "privpass1");
  ASSERT_TRUE(client->SendMessage(
      orvctrl::MSG_COMMAND,
      "{\"cmd\": 5, \"user\": [" + u1 + ", {\"community\": \"bad\\ud800\"}, {\"community\": \"c\"}, " +
          UserElement("u2", kMac, 2, "authpass1", 2, "privpass1") + ", " +
          UserElement("short", kMac, 2, "1234567", 0, "") + ", " +
          UserElement("u1", kMac, 2, "authpass1", 2, "otherpass") + ", " +
          UserElement("nohash", kMac, 0, "", 1, "privpass1") + ", " + u1 + "]}"));
  ASSERT_TRUE(client->SendMessage(
      orvctrl::MSG_COMMAND, std::string("{\"cmd\": 7, \"user\": [{\"name\": \"u2\", \"mac\": \"") +
                                kMac + "\"}, {\"community\": \"c\"}]}"));
  // AText, then the user's name and MAC as the lines write them.
  auto named = [&](const char* AName, const std::string& AText) {
    return AText + AName + ":" + kMac + "'";
  };
  const std::string assigned = "OrvCTRL session '" + url + "' assigned to SNMP user '";
  EXPECT_THAT(
      LinesFrom("OrvCTRL session '" + url + "' assigned to SNMP user 'u1",
                "SNMP community 'c' removed"),
      ElementsAreArray(std::vector<std::string>{
          named("u1", assigned) +
              " [CREATE]",
          R"(ERROR: SNMP community 'bad\x5cud800' could not create (Invalid escape))",
          "OrvCTRL session '" + url + "' assigned to SNMP community 'c' [CREATE]",
          named("u2", assigned) +
              " [CREATE]",
          named("short", "ERROR: SNMP user '") + " could not create",
          named("u1", "WARNING: SNMP user '") +
              " could not create (Already exists with different privacy or authorization)",
          named("nohash", "ERROR: SNMP user '") + " could not create",
          named("u1", assigned),
          "OrvCTRL session '" + url + "' removed from SNMP user 'u2@" + kMac + "'",
          std::string("SNMP user 'u2@") + kMac + "' removed",
          "OrvCTRL session '" + url + "' removed from SNMP community 'c'",
          "SNMP community 'c' removed"}));
  EXPECT_EQ(Queue().Waiting(), 0u);
}

// Users sharing their pass phrases cost one derivation of each, however
// quickly the workers finish (the first key is ready long before the last
// user asks for it), and the keys made from it decode a trap of every one.
TEST_F(UserQueue, SharedPassPhrasesAreDerivedOnceAndDecodeTraps) {
  auto client = Client();
  const long before = Queue().Keys().Derived();
  std::string users;
  const int kUsers = 20;
  for (int i = 0; i < kUsers; ++i)
    users += (i ? ", " : "") + UserElement("fleet", Mac(i), 2, "fleetauth", 2, "fleetpriv");
  Command(*client, "{\"cmd\": 5, \"user\": [" + users + "]}", Created(*client, "fleet", Mac(kUsers - 1)));
  EXPECT_EQ(Queue().Keys().Derived() - before, 2);
  EXPECT_EQ(Engine->Users.size(), size_t(kUsers));

  for (int i : {0, kUsers - 1}) {
    char engine[32];
    snprintf(engine, sizeof engine, "0x80009FD1050011223300%02x", i);
    SnmpTrap(std::string("-v 3 -e ") + engine +
             " -u fleet -l authPriv -a SHA -A fleetauth -x AES -X fleetpriv -- 7 "
             ".1.3.6.1.4.1.40913.1.2.1");
    EXPECT_NE(NextTrap(*client).find("\"name\": \"orvTestStarted\""), std::string::npos) << i;
  }
}

// While one client's users wait for their keys, another client's changes
// go on: a community and a user that needs no key at once; its change of an
// entry the first client has queued waits behind that one.
TEST_F(UserQueue, OtherSessionsWaitOnlyForTheirOwnAndTheSameEntry) {
  auto flooder = Client();
  auto other = Client();
  const int kUsers = 40;
  const std::string last = "many:" + Mac(kUsers - 1);
  {
    TStalledKeys stalled(Queue().Keys());
    ASSERT_TRUE(flooder->SendMessage(orvctrl::MSG_COMMAND, AddOwnUsers("many", kUsers)));
    ASSERT_TRUE(PumpUntil([&] { return Queue().Waiting() == size_t(kUsers); }, 10000));
    Command(*other, "{\"cmd\": 5, \"user\": [{\"community\": \"mine\"}]}",
            "OrvCTRL session '" + Url(*other) + "' assigned to SNMP community 'mine' [CREATE]");
    // A user of its own, then the entry of the flooder's last user with the
    // same pass phrases.
    Command(*other,
            "{\"cmd\": 5, \"user\": [" + UserElement("own", kMac, 0, "", 0, "") + ", " +
                UserElement("many", Mac(kUsers - 1), 2, "authpass" + std::to_string(kUsers - 1),
                            2, "privpass" + std::to_string(kUsers - 1)) +
                "]}",
            Created(*other, "own", kMac));
    EXPECT_EQ(Queue().Waiting(), size_t(kUsers + 1));
    EXPECT_EQ(CountLogAround("OrvCTRL session '" + Url(*flooder) + "' assigned", "[CREATE]"), 0u);
  }
  const std::vector<std::string> lines = LinesFrom(
      Created(*flooder, "many", Mac(kUsers - 1)),
      "OrvCTRL session '" + Url(*other) + "' assigned to SNMP user '" + last + "'");
  EXPECT_EQ(Only(lines, "OrvCTRL session '" + Url(*other) + "'").size(), 1u);
  EXPECT_EQ(Queue().Waiting(), 0u);
}

// The key workers take the askers in turns: with one worker, the one key of
// a second asker is derived after two of the first asker's thirty. Counted
// when the second key comes in: later in the same pass of the loop, a busy
// machine may already bring the first asker's next key.
struct TTurns {
  std::vector<TKeys::TKeyRef> First;
  TKeys::TKeyRef Second;
  long FirstBeforeSecond = -1;
  static void OnReady(void* AArg) {
    TTurns& t = *static_cast<TTurns*>(AArg);
    if (t.FirstBeforeSecond >= 0 || !t.Second || !TKeys::Done(t.Second)) return;
    t.FirstBeforeSecond = std::count_if(t.First.begin(), t.First.end(),
                                        [](const TKeys::TKeyRef& k) { return TKeys::Done(k); });
  }
};

TEST_F(UserQueue, KeysOfAskersInTurns) {
  TTurns turns;
  TKeys keys(Base, TTurns::OnReady, &turns, 1);
  {
    TStalledKeys stalled(keys);
    int a = 0, b = 0;
    for (int i = 0; i < 30; ++i) turns.First.push_back(keys.Hold(2, "firstpass" + std::to_string(i), &a));
    turns.Second = keys.Hold(2, "secondpass", &b);
  }
  ASSERT_TRUE(Step([&] { return TKeys::Done(turns.Second); }));
  EXPECT_EQ(turns.Second->State, TKeys::TKey::READY);
  EXPECT_EQ(turns.FirstBeforeSecond, 2);
  for (const TKeys::TKeyRef& k : turns.First) keys.Release(k);
  keys.Release(turns.Second);
}

// A client that leaves while its users wait for their keys: a stand-in takes
// its place, so its entries take no more traps and say so (-1002 for a
// community, -1011 for a user); its changes then run in order under its
// URL, then its end, and nothing of it stays.
TEST_F(UserQueue, SessionEndingWhileKeysAreDerived) {
  auto stays = Client();
  Subscribe(*stays, "public");
  auto leaves = Client();
  const std::string url = Url(*leaves);
  Subscribe(*leaves, "public");
  Subscribe(*leaves, "gone");
  SubscribeUser(*leaves, "solo", kMac, 2, "soloauth", 0, "");
  const int kUsers = 12;
  TStalledKeys stalled(Queue().Keys());
  ASSERT_TRUE(leaves->SendMessage(orvctrl::MSG_COMMAND, AddOwnUsers("gone", kUsers)));
  ASSERT_TRUE(PumpUntil([&] { return Queue().Waiting() == size_t(kUsers); }, 10000));
  leaves.reset();

  // The stand-in path: the public entry keeps the one live session and a stand-in.
  TSnmp::TUser* pub = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        pub = Engine->Users.GetUser("public");
        return pub && pub->StandIns.size() == 1;
      },
      10000));
  EXPECT_EQ(pub->Sessions.size(), 1u);
  EXPECT_EQ(Queue().Waiting(), size_t(kUsers + 1));  // its users, then its end
  SnmpTrap("-v 1 -c gone -- .1.3.6.1.4.1.32473 127.0.0.1 0 0 0");
  EXPECT_TRUE(WaitLog("WARNING: Ignore recieved SNMPv1 trap [-1002]: Community 'gone' not registered"));
  SnmpTrap(std::string("-v 3 -e 0x80009FD105001122334455 -u solo -l authNoPriv -a SHA -A soloauth ") +
           "-- 7 .1.3.6.1.4.1.40913.1.2.1");
  EXPECT_TRUE(WaitLog(std::string("WARNING: Ignore recieved SNMPv3 trap [-1011]: User 'solo:") +
                      kMac + "' not registered"));
  SnmpTrap("-v 1 -c public -- .1.3.6.1.4.1.32473 127.0.0.1 0 0 0");
  EXPECT_FALSE(NextTrap(*stays).empty());
  stalled.Release();

  std::vector<std::string> want;
  for (int i = 0; i < kUsers; ++i)
    want.push_back("OrvCTRL session '" + url + "' assigned to SNMP user 'gone:" + Mac(i) +
                   "' [CREATE]");
  want.push_back("* DONE: " + url);  // its reason cut off below
  for (const char* c : {"public", "gone"})
    want.push_back("OrvCTRL session '" + url + "' removed from SNMP community '" + c + "'");
  want.push_back("OrvCTRL session '" + url + "' removed from SNMP user 'solo@" + kMac + "'");
  for (int i = 0; i < kUsers; ++i)
    want.push_back("OrvCTRL session '" + url + "' removed from SNMP user 'gone@" + Mac(i) + "'");
  want.push_back("SNMP community 'gone' removed");
  want.push_back(std::string("SNMP user 'solo@") + kMac + "' removed");
  for (int i = 0; i < kUsers; ++i) want.push_back("SNMP user 'gone@" + Mac(i) + "' removed");
  std::vector<std::string> got = LinesFrom(want.front(), want.back());
  for (std::string& l : got)
    if (l.rfind("* DONE: " + url + " => ", 0) == 0) l = "* DONE: " + url;
  EXPECT_THAT(got, ElementsAreArray(want));

  ASSERT_EQ(Engine->Users.size(), 1u);
  EXPECT_EQ(Engine->Users.front()->Sessions.size(), 1u);
  EXPECT_TRUE(Engine->Users.front()->StandIns.empty());
  for (int i = 0; i < kUsers; ++i) EXPECT_EQ(ovsnmp_find_user("gone", Mac(i).c_str()), nullptr);
}

// A client flooding command 5 beyond the bound is held: the rest of what
// it sends stays unread in its socket until the queue has drained, while
// other clients go on; then its changes all run, in order.
TEST_F(UserQueue, FloodBeyondTheBoundHoldsTheFlooder) {
  Queue().SetBounds(5, TUserQueue::MaxWaitingBytes);
  auto flooder = Client();
  auto other = Client();
  Subscribe(*flooder, "flooder");  // names its session
  orvctrl::TSession* session = Engine->Users.GetUser("flooder")->Sessions.front();
  const int kPerCommand = 8, kCommands = 4;
  std::vector<std::string> want;
  {
    TStalledKeys stalled(Queue().Keys());
    for (int c = 0; c < kCommands - 1; ++c)
      ASSERT_TRUE(flooder->SendMessage(orvctrl::MSG_COMMAND,
                                       AddOwnUsers("flood", kPerCommand, c * kPerCommand)));
    ASSERT_TRUE(PumpUntil([&] { return session->Held(); }, 10000));
    // The command under way was taken whole, the next ones wait; what is
    // sent now stays in the socket.
    ASSERT_TRUE(flooder->SendMessage(
        orvctrl::MSG_COMMAND, AddOwnUsers("flood", kPerCommand, (kCommands - 1) * kPerCommand)));
    Command(*other, "{\"cmd\": 5, \"user\": [{\"community\": \"meanwhile\"}]}",
            "OrvCTRL session '" + Url(*other) + "' assigned to SNMP community 'meanwhile' [CREATE]");
    EXPECT_EQ(Queue().Waiting(), size_t(kPerCommand));
    EXPECT_EQ(Queue().Held(), 1u);
    EXPECT_GT(ReceiveQueue(ControlPort, flooder->LocalPort()), 0);
  }
  for (int i = 0; i < kPerCommand * kCommands; ++i) want.push_back(Created(*flooder, "flood", Mac(i)));
  EXPECT_THAT(Only(LinesFrom(want.front(), want.back()), "OrvCTRL session '" + Url(*flooder)),
              ElementsAreArray(want));
  ASSERT_TRUE(PumpUntil([&] { return Queue().Waiting() == 0; }, 10000));
  EXPECT_FALSE(session->Held());
  EXPECT_EQ(Queue().Held(), 0u);
}

// No command and no session's end holds the loop beyond a slice: a command
// of thousands of changes runs the rest of them in later slices, the next
// command of its client waits for the next pass of the loop, and the end of
// a session of thousands of entries removes them over several slices under
// a stand-in; another client's line gets in between, and every line keeps
// its order.
TEST_F(UserQueue, LongCommandsAndEndsRunInSlices) {
  auto many = Client();
  auto other = Client();
  const std::string url = Url(*many);
  const int kCommunities = 2000;
  std::string communities;
  for (int i = 0; i < kCommunities; ++i)
    communities += (i ? ", " : "") + std::string("{\"community\": \"c") + std::to_string(i) + "\"}";
  // Two commands in one write: both arrive in one read.
  ASSERT_TRUE(many->SendRaw(
      EncodeMessage(orvctrl::MSG_COMMAND, "{\"cmd\": 5, \"user\": [" + communities + "]}") +
      EncodeMessage(orvctrl::MSG_COMMAND, "{\"cmd\": 5, \"user\": [{\"community\": \"next\"}]}")));
  ASSERT_TRUE(Step([&] { return Queue().Waiting() > 0; }));
  EXPECT_EQ(Engine->Users.GetUser("next"), nullptr);  // the next command waits
  std::vector<std::string> want;
  for (int i = 0; i < kCommunities; ++i)
    want.push_back("OrvCTRL session '" + url + "' assigned to SNMP community 'c" +
                   std::to_string(i) + "' [CREATE]");
  want.push_back("OrvCTRL session '" + url + "' assigned to SNMP community 'next' [CREATE]");
  EXPECT_THAT(Only(LinesFrom(want.front(), want.back()), "OrvCTRL session '" + url),
              ElementsAreArray(want));

  many.reset();
  const std::string first = "OrvCTRL session '" + url + "' removed from SNMP community 'c0'";
  ASSERT_TRUE(Step([&] { return CountLog(first) > 0; }));
  ASSERT_TRUE(other->SendMessage(orvctrl::MSG_LOG, std::string("between the parts") + '\0'));
  // What is left of it has a stand-in.
  EXPECT_EQ(Engine->Users.GetUser("next")->StandIns.size(), 1u);
  const std::vector<std::string> lines =
      LinesFrom(first, "SNMP community 'c" + std::to_string(kCommunities - 1) + "' removed");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "between the parts"), lines.end());
  want.clear();
  for (int i = 0; i < kCommunities; ++i)
    want.push_back("OrvCTRL session '" + url + "' removed from SNMP community 'c" +
                   std::to_string(i) + "'");
  want.push_back("OrvCTRL session '" + url + "' removed from SNMP community 'next'");
  for (int i = 0; i < kCommunities; ++i)
    want.push_back("SNMP community 'c" + std::to_string(i) + "' removed");
  std::vector<std::string> removals;
  for (const std::string& l : lines)
    if (l != "between the parts") removals.push_back(l);
  removals.resize(std::min(removals.size(), want.size()));
  EXPECT_THAT(removals, ElementsAreArray(want));
  ASSERT_TRUE(WaitLog("SNMP community 'next' removed"));
  EXPECT_TRUE(Engine->Users.empty());
}

// A stop while users wait for their keys: the waiting changes are dropped
// unrun and unlogged and the stop waits only for the keys under way, not
// for those asked for (here: none may start before the stop).
TEST_F(UserQueue, StopWhileKeysAreDerived) {
  auto client = Client();
  const int kUsers = 200;
  auto stalled = std::make_unique<TStalledKeys>(Queue().Keys());
  ASSERT_TRUE(client->SendMessage(orvctrl::MSG_COMMAND, AddOwnUsers("late", kUsers)));
  ASSERT_TRUE(PumpUntil([&] { return Queue().Waiting() == size_t(kUsers); }, 10000));
  const std::string url = Url(*client);
  client.reset();  // its end waits behind its users
  ASSERT_TRUE(PumpUntil([&] { return Queue().Waiting() == size_t(kUsers + 1); }, 10000));
  EXPECT_EQ(Queue().Keys().Derived(), 0);
  stalled->Release();
  delete Engine;  // joins the workers after the keys under way
  Engine = nullptr;
  stalled.reset();
  EXPECT_EQ(CountLogAround("OrvCTRL session '" + url + "' assigned", "[CREATE]"), 0u);
  EXPECT_EQ(CountLogAround("* DONE: " + url, ""), 0u);
}

}  // namespace
}  // namespace orvtest
