// Subscriptions of real control sessions to communities and SNMPv3 users.
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Pump.h"
#include "Snmp.h"
#include "SnmpLib.h"
#include "SnmpUsm.h"
#include "orvctrl/Control/Session.h"
#include "orvctrl/EventThread.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

::testing::Environment* const kLib = ::testing::AddGlobalTestEnvironment(new TSnmpLibEnv);

// Owner of the test's control sessions; a session's end drops its
// subscriptions, as the gateway's dispatcher does.
class TOwner : public orvctrl::TCustom {
 public:
  // The owner hands Callback and itself to TCustom, so each session message arrives in Callback
  // with this object as AData.
  explicit TOwner(event_base* ABase) : orvctrl::TCustom(ABase, Callback, this) {}
  // Live holds each session from its AddSession to its RemoveSession; HangUp and the fixture's
  // destructor poll it to learn when a session has ended.
  void AddSession(orvctrl::TSession* ASession) override { Live.insert(ASession); }
  void RemoveSession(orvctrl::TSession* ASession) override { Live.erase(ASession); }

  static void Callback(orvctrl::TCustom*, unsigned AID, void*, size_t, orvctrl::TSession* ASession,
                       void* AData) {
    auto* self = static_cast<TOwner*>(AData);
    // Only MSG_SESSION_DONE matters here: Remove(ASession) drops every subscription of the ended
    // session. Users stays null until the fixture links its list, so earlier messages drop
    // nothing.
    if (AID == orvctrl::MSG_SESSION_DONE && self->Users) self->Users->Remove(ASession);
  }

  std::set<orvctrl::TSession*> Live;
  TSnmp::TUsers* Users = nullptr;
};

class Subscriptions : public ::testing::Test {
 protected:
  // Base is declared before Owner, so the event base exists before Owner is built on it. Linking
  // Users lets an ending session leave the list.
  Subscriptions() : Base(event_base_new()), Owner(Base) {
    orvtcp2::TSession::Init(Base);
    Owner.Users = &Users;
  }
  ~Subscriptions() override {
    // Closing the peers that are still open makes their sessions end; HangUp has already set the
    // closed ones to -1.
    for (int fd : Peers) close(fd);
    // The loop runs until the owner has seen every session removed, while Users still exists for
    // Callback to drop their subscriptions. Only then are the TCP sessions cleaned up and the base
    // freed.
    RunUntil([&] { return Owner.Live.empty(); });
    orvtcp2::TSession::Cleanup();
    event_base_free(Base);
  }

  // A control session on one end of a socket pair, named raw://127.0.0.1:<n>.
  orvctrl::TSession* NewSession() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Peers.push_back(fds[1]);
    auto* s = new orvctrl::TPlainSession(
        fds[0], "raw://127.0.0.1:" + std::to_string(40000 + Peers.size()), &Owner);
    Log.Take();  // the session's own lines are not the subject here
    return s;
  }

  // The client of session AIndex hangs up; the loop runs until it has ended.
  void HangUp(size_t AIndex, orvctrl::TSession* ASession) {
    close(Peers[AIndex]);
    // Setting the slot to -1 keeps the indexes of the other sessions unchanged.
    Peers[AIndex] = -1;
    // Waits for the owner's RemoveSession. The tests check the list right after this, relying on
    // the subscriptions being gone by then. The assert reports a session that did not end within
    // PumpUntil's 5000 limit.
    RunUntil([&] { return !Owner.Live.count(ASession); });
    ASSERT_FALSE(Owner.Live.count(ASession));
  }

  void RunUntil(const std::function<bool()>& ADone) { orvtest::PumpUntil(Base, ADone, 5000); }

  std::vector<orvctrl::TSession*> SessionsOf(TSnmp::TUser* AUser) {
    // A null user, as GetUser gives for a missing entry, yields an empty list, so a test need not
    // check for null first. Duplicates are kept, one per subscription.
    return AUser ? std::vector<orvctrl::TSession*>(AUser->Sessions.begin(), AUser->Sessions.end())
                 : std::vector<orvctrl::TSession*>();
  }

  // Declared first, so it is built before any session or list operation runs on this thread.
  const orvctrl::TEventThread EventThread;  // the test's thread drives the loop
  event_base* Base;
  TOwner Owner;
  std::vector<int> Peers;
  TLogCapture Log;
  TSnmp::TUsers Users;  // destroyed before the sessions are ended
};

const char kMac[] = "00:11:22:33:44:55";

TEST_F(Subscriptions, CommunityTwiceThenRemoved) {
  orvctrl::TSession* a = NewSession();
  orvctrl::TSession* b = NewSession();
  // Adding a twice is not refused: each Add returns 0 and counts as one more subscription, and
  // only the first Add for a name creates the entry.
  EXPECT_EQ(Users.Add(a, "public"), 0);
  EXPECT_EQ(Users.Add(a, "public"), 0);
  // '*' is an entry of its own; b's subscription to it does not make b a subscriber of 'public'.
  EXPECT_EQ(Users.Add(b, "*"), 0);
  EXPECT_EQ(Users.Add(b, "public"), 0);
  EXPECT_THAT(Log.Take(),
              ElementsAre("OrvCTRL session 'raw://127.0.0.1:40001' assigned to SNMP community "
                          "'public' [CREATE]",
                          "OrvCTRL session 'raw://127.0.0.1:40001' assigned to SNMP community "
                          "'public'",
                          "OrvCTRL session 'raw://127.0.0.1:40002' assigned to SNMP community "
                          "'*' [CREATE]",
                          "OrvCTRL session 'raw://127.0.0.1:40002' assigned to SNMP community "
                          "'public'"));
  TSnmp::TUser* pub = Users.GetUser("public");
  // Duplicates are kept in the order of adding: a, a, then b.
  EXPECT_THAT(SessionsOf(pub), ElementsAre(a, a, b));
  // Names are matched case for case, and a lookup that passes a MAC, even an empty one, finds only
  // SNMPv3 users.
  EXPECT_EQ(Users.GetUser("Public"), nullptr);
  EXPECT_EQ(Users.GetUser("public", ""), nullptr);  // not an SNMPv3 user

  // One Remove drops both of a's subscriptions, so the list goes from a, a, b to just b.
  EXPECT_EQ(Users.Remove(a, "public"), 0);
  EXPECT_THAT(SessionsOf(pub), ElementsAre(b));
  EXPECT_EQ(Users.Remove(a, "public"), 0);  // not subscribed: nothing happens
  EXPECT_EQ(Users.Remove(b, "public"), 0);
  // The last subscriber's leaving removes the entry itself. A further Remove for b therefore finds
  // nothing and returns -1 with a warning.
  EXPECT_EQ(Users.GetUser("public"), nullptr);
  EXPECT_EQ(Users.Remove(b, "public"), -1);
  EXPECT_EQ(Users.Remove(b, "*"), 0);
  EXPECT_THAT(Users, IsEmpty());
  EXPECT_THAT(Log.Take(),
              ElementsAre("OrvCTRL session 'raw://127.0.0.1:40001' removed from SNMP community "
                          "'public'",
                          "OrvCTRL session 'raw://127.0.0.1:40002' removed from SNMP community "
                          "'public'",
                          "SNMP community 'public' removed",
                          "WARNING: SNMP community 'public' could not remove (Not found)",
                          "OrvCTRL session 'raw://127.0.0.1:40002' removed from SNMP community "
                          "'*'",
                          "SNMP community '*' removed"));
}

TEST_F(Subscriptions, UserJoinsOnlyWithSameProtocolsAndPassPhrases) {
  orvctrl::TSession* a = NewSession();
  orvctrl::TSession* b = NewSession();
  orvctrl::TSession* c = NewSession();
  // auth 2 and priv 2 are the SHA and AES numbers of the USM tests. The first Add creates the
  // library user; the second only subscribes b.
  EXPECT_EQ(Users.Add(a, "ann", kMac, 2, "authpass", 2, "privpass"), 0);
  EXPECT_EQ(Users.Add(b, "ann", kMac, 2, "authpass", 2, "privpass"), 0);
  // -2 means the entry exists with other settings: here a different privacy pass phrase, and on
  // the next line a different authentication protocol. c is not subscribed either time.
  EXPECT_EQ(Users.Add(c, "ann", kMac, 2, "authpass", 2, "otherpass"), -2);
  EXPECT_EQ(Users.Add(c, "ann", kMac, 1, "authpass", 2, "privpass"), -2);
  // Another MAC is another entry, so this is a creation. A one-character pass phrase makes it fail
  // with -1 and an error line rather than a warning.
  EXPECT_EQ(Users.Add(c, "ann", "00:11:22:33:44:66", 2, "x", 0, ""), -1);
  EXPECT_THAT(
      Log.Take(),
      ElementsAre(
          "OrvCTRL session 'raw://127.0.0.1:40001' assigned to SNMP user "
          "'ann:00:11:22:33:44:55' [CREATE]",
          "OrvCTRL session 'raw://127.0.0.1:40002' assigned to SNMP user 'ann:00:11:22:33:44:55'",
          "WARNING: SNMP user 'ann:00:11:22:33:44:55' could not create (Already exists with "
          "different privacy or authorization)",
          "WARNING: SNMP user 'ann:00:11:22:33:44:55' could not create (Already exists with "
          "different privacy or authorization)",
          "ERROR: SNMP user 'ann:00:11:22:33:44:66' could not create"));
  ASSERT_EQ(Users.size(), 1u);
  TSnmp::TUser* ann = Users.GetUser("ann", kMac);
  ASSERT_NE(ann, nullptr);
  EXPECT_THAT(SessionsOf(ann), ElementsAre(a, b));
  // The entry holds the very library user that ovsnmp_find_user returns for the name and MAC, and
  // GetUser finds the entry back from that pointer. A null pointer finds nothing.
  EXPECT_EQ(ann->UsmUser, ovsnmp_find_user("ann", kMac));
  EXPECT_EQ(Users.GetUser(ann->UsmUser), ann);
  EXPECT_EQ(Users.GetUser(static_cast<usmUser*>(nullptr)), nullptr);
  // By the engine ID bytes a trap carries, as the library's own lookup.
  EXPECT_EQ(Users.GetUser("ann", ann->UsmUser->engineID, ann->UsmUser->engineIDLen), ann);
  // The length must match in full: one byte short finds nothing, as do a name that is only a
  // prefix and a null byte pointer.
  EXPECT_EQ(Users.GetUser("ann", ann->UsmUser->engineID, ann->UsmUser->engineIDLen - 1), nullptr);
  EXPECT_EQ(Users.GetUser("an", ann->UsmUser->engineID, ann->UsmUser->engineIDLen), nullptr);
  EXPECT_EQ(Users.GetUser("ann", nullptr, 0), nullptr);
  EXPECT_EQ(Users.GetUser("ann"), nullptr);  // not a community

  // The library user lives while any session is subscribed to it; it goes only when b, the last
  // subscriber, leaves.
  EXPECT_EQ(Users.Remove(a, "ann", kMac), 0);
  EXPECT_NE(ovsnmp_find_user("ann", kMac), nullptr);
  EXPECT_EQ(Users.Remove(b, "ann", kMac), 0);
  EXPECT_EQ(ovsnmp_find_user("ann", kMac), nullptr);
  EXPECT_EQ(Users.Remove(b, "ann", kMac), -1);
  EXPECT_THAT(Log.Take(),
              ElementsAre("OrvCTRL session 'raw://127.0.0.1:40001' removed from SNMP user "
                          "'ann@00:11:22:33:44:55'",
                          "OrvCTRL session 'raw://127.0.0.1:40002' removed from SNMP user "
                          "'ann@00:11:22:33:44:55'",
                          "SNMP user 'ann@00:11:22:33:44:55' removed",
                          "WARNING: SNMP user 'ann:00:11:22:33:44:55' could not remove (Not "
                          "found)"));
}

TEST_F(Subscriptions, UserThatCannotBeCreatedLeavesNothing) {
  orvctrl::TSession* a = NewSession();
  // The library's user count is taken first, to show that a refused Add leaves no library user
  // behind.
  const int before = UsmUserCount();
  struct Case {
    std::string name, mac;
    int auth;
    const char* authPass;
    int priv;
  } cases[] = {{"bo", kMac, 2, "1234567", 0},          // refused pass phrase
               {"bo", kMac, 0, "", 1},                 // privacy without authentication
               {"bo", "00:11:22:33:44", 0, "", 0},     // not a MAC
               {"", "", 0, "", 0},                     // an element without name and MAC
               {std::string("bo\0x", 4), kMac, 0, "", 0}};  // a name the library would cut
  ::testing::internal::CaptureStdout();
  // Each case must return -1, whatever the cause. The MAC is streamed into the failure message to
  // tell the cases apart, and stdout is captured around the loop because the library prints its
  // key failures there.
  for (const Case& c : cases)
    EXPECT_EQ(Users.Add(a, c.name, c.mac, c.auth, c.authPass, c.priv, "privpass"), -1) << c.mac;
  ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(Users, IsEmpty());
  EXPECT_EQ(UsmUserCount(), before);
  // Each of the five refused cases writes one log line, and none leaves an entry in either the
  // list or the library.
  EXPECT_EQ(Log.Take().size(), 5u);
}

TEST_F(Subscriptions, SessionEndLeavesEveryEntry) {
  orvctrl::TSession* a = NewSession();
  orvctrl::TSession* b = NewSession();
  // a ends up with two subscriptions to public and one each to private and ann; b shares only
  // private.
  Users.Add(a, "public");
  Users.Add(a, "private");
  Users.Add(b, "private");
  // auth 1 and priv 1 give an MD5 and DES user, as in the published-vector test.
  Users.Add(a, "ann", kMac, 1, "authpass", 1, "privpass");
  Users.Add(a, "public");
  Log.Take();

  // Hanging up a drops each of its subscriptions, one line per entry in the order the entries were
  // first added. It then removes the entries that no other session holds: public and ann, but not
  // private.
  HangUp(0, a);
  EXPECT_THAT(Log.Take(),
              ElementsAre("OrvCTRL session 'raw://127.0.0.1:40001' removed from SNMP community "
                          "'public'",
                          "OrvCTRL session 'raw://127.0.0.1:40001' removed from SNMP community "
                          "'private'",
                          "OrvCTRL session 'raw://127.0.0.1:40001' removed from SNMP user "
                          "'ann@00:11:22:33:44:55'",
                          "SNMP community 'public' removed",
                          "SNMP user 'ann@00:11:22:33:44:55' removed"));
  ASSERT_EQ(Users.size(), 1u);
  EXPECT_THAT(SessionsOf(Users.GetUser("private")), ElementsAre(b));
  EXPECT_EQ(ovsnmp_find_user("ann", kMac), nullptr);
  EXPECT_EQ(Users.Remove(a), 0);  // nothing left of it
  EXPECT_THAT(Log.Take(), IsEmpty());
}

// A session's removal in parts (a deadline already past: a few entries a
// part) writes the lines of the removal at once, in their order, under the
// stand-in the session gives its place to between parts; an entry that
// another session has taken meanwhile stays.
TEST_F(Subscriptions, RemovalInPartsUnderAStandIn) {
  orvctrl::TSession* a = NewSession();
  orvctrl::TSession* b = NewSession();
  // A hundred entries are enough that a removal with a deadline already past cannot finish in one
  // part.
  const int kEntries = 100;
  for (int i = 0; i < kEntries; ++i) Users.Add(a, "c" + std::to_string(i));
  Log.Take();

  // The removal is made for a and run once before Retire. Retire hands a's place to the session it
  // returns, and the removal then goes on under that one, Who.
  TSnmp::TUsers::TRemoval removal(a);
  const auto past = std::chrono::steady_clock::now();
  int parts = 1;
  ASSERT_FALSE(Users.Remove(removal, past));
  removal.Who = Users.Retire(a);
  // After Retire, a no longer appears among c99's sessions, and c99 lists one entry in StandIns.
  EXPECT_THAT(SessionsOf(Users.GetUser("c99")), IsEmpty());
  EXPECT_EQ(Users.GetUser("c99")->StandIns.size(), 1u);
  bool taken = false;
  // Each Remove with the past deadline does one part and returns false until the removal is done.
  // Once c99's StandIns is empty, b subscribes to c99 while the removal is still running.
  while (!Users.Remove(removal, past)) {
    ++parts;
    // Once every entry is left, b takes the last one before it goes.
    if (!taken && Users.GetUser("c99")->StandIns.empty()) taken = Users.Add(b, "c99") == 0;
  }
  EXPECT_GT(parts, 2);
  EXPECT_TRUE(taken);

  std::vector<std::string> want;
  for (int i = 0; i < kEntries; ++i)
    want.push_back("OrvCTRL session 'raw://127.0.0.1:40001' removed from SNMP community 'c" +
                   std::to_string(i) + "'");
  // Only 99 entries are removed, because c99 has b again by the time the entries are removed.
  for (int i = 0; i < kEntries - 1; ++i) want.push_back("SNMP community 'c" + std::to_string(i) + "' removed");
  std::vector<std::string> lines = Log.Take();
  const std::string assigned = "OrvCTRL session 'raw://127.0.0.1:40002' assigned to SNMP community 'c99'";
  // b's assignment line is found wherever it landed, checked to come after all 100 leaving lines,
  // and taken out so the rest can be matched in order.
  auto at = std::find(lines.begin(), lines.end(), assigned);
  ASSERT_NE(at, lines.end());
  EXPECT_GE(at - lines.begin(), kEntries);  // after the entries were left
  lines.erase(at);
  EXPECT_THAT(lines, ElementsAreArray(want));
  ASSERT_EQ(Users.size(), 1u);
  EXPECT_THAT(SessionsOf(Users.GetUser("c99")), ElementsAre(b));
  EXPECT_TRUE(Users.GetUser("c99")->StandIns.empty());
}

// One library user per engine ID and name: spellings of one MAC are one entry.
TEST_F(Subscriptions, MacSpellingsOfOneEngineShareOneEntry) {
  orvctrl::TSession* a = NewSession();
  orvctrl::TSession* b = NewSession();
  orvctrl::TSession* c = NewSession();
  // a creates cy with SHA and AES. Its library user and the library count are kept to check that
  // later adds reuse them.
  ASSERT_EQ(Users.Add(a, "cy", "0a:0b:0c:0d:0e:0f", 2, "authpass", 2, "privpass"), 0);
  TSnmp::TUser* cy = Users.GetUser("cy", "0a:0b:0c:0d:0e:0f");
  ASSERT_NE(cy, nullptr);
  usmUser* lib = cy->UsmUser;
  const int libUsers = UsmUserCount();

  // Single-digit and upper-case groups name the same six bytes, so b joins a on the one entry.
  EXPECT_EQ(Users.Add(b, "cy", "A:B:C:D:E:F", 2, "authpass", 2, "privpass"), 0);
  // The same MAC is refused with -2 when it comes with another privacy pass phrase, or with
  // another authentication pass phrase and no privacy.
  EXPECT_EQ(Users.Add(c, "cy", "0A:0B:0C:0D:0E:0F", 2, "authpass", 2, "wrongpass"), -2);
  EXPECT_EQ(Users.Add(c, "cy", "0A:0B:0C:0D:0E:0F", 2, "short", 0, ""), -2);
  EXPECT_EQ(Users.size(), 1u);
  EXPECT_EQ(UsmUserCount(), libUsers);
  EXPECT_EQ(ovsnmp_find_user("cy", "0a:0b:0c:0d:0e:0f"), lib);
  // A library add for an engine and name already listed replaces that user, as the USM tests show.
  // The unchanged pointer and count and the 20-byte SHA key show that the refused adds never
  // reached the library.
  EXPECT_EQ(cy->UsmUser->authKeyLen, 20u);  // still the library's live user
  EXPECT_THAT(SessionsOf(cy), ElementsAre(a, b));
  // Lookup accepts any spelling of the MAC. A different last byte or a different case in the name
  // finds nothing.
  EXPECT_EQ(Users.GetUser("cy", "0A:0B:0C:0D:0E:0F"), cy);
  EXPECT_EQ(Users.GetUser("cy", "0a:0b:0c:0d:0e:10"), nullptr);
  EXPECT_EQ(Users.GetUser("Cy", "0a:0b:0c:0d:0e:0f"), nullptr);

  // A group with an extra leading zero still reads as the same byte, so a leaves cy. b keeps the
  // library user alive until it hangs up.
  EXPECT_EQ(Users.Remove(a, "cy", "00A:0B:0C:0D:0E:0F"), 0);
  EXPECT_EQ(ovsnmp_find_user("cy", "0a:0b:0c:0d:0e:0f"), lib);
  HangUp(1, b);
  EXPECT_THAT(Users, IsEmpty());
  EXPECT_EQ(ovsnmp_find_user("cy", "0a:0b:0c:0d:0e:0f"), nullptr);
}

// At shut-down the library releases its users before the list is destroyed.
TEST_F(Subscriptions, ListOutlivesTheLibrary) {
  orvctrl::TSession* a = NewSession();
  // The list is made on the heap so it can be deleted after the library has shut down, rather than
  // at the fixture's end.
  auto* users = new TSnmp::TUsers;
  ASSERT_EQ(users->Add(a, "dee", kMac, 2, "authpass", 0, ""), 0);
  ASSERT_EQ(users->Add(a, "", kMac, 0, "", 0, ""), 0);  // the name of the library's default user
  users->Add(a, "public");
  // The library shuts down while the list still holds its users. The test passes only if deleting
  // the list after this does not fail on them.
  snmp_shutdown("orvtrap-test");
  delete users;
  // The library is started again under the same name for the tests that follow; dee no longer
  // exists in it.
  init_snmp("orvtrap-test");
  EXPECT_EQ(ovsnmp_find_user("dee", kMac), nullptr);
}

// The list is the event thread's: every operation called from another
// thread aborts, naming itself (debug builds).
TEST_F(Subscriptions, ListOperationsAbortOffTheEventThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled only into debug builds";
#endif
  // The threadsafe style re-executes the test binary for each death statement instead of only
  // forking, as gtest advises once threads are involved. Each statement here starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  orvctrl::TSession* a = NewSession();
  // The entry is made on the event thread first, so the off-thread calls name an existing entry.
  ASSERT_EQ(Users.Add(a, "public"), 0);
  const struct {
    const char* Name;  // a pattern of the line the abort prints
    std::function<void()> Call;
  } cases[] = {
      {"Add\\(TSnmp::TSubscriber, const std::string&\\)", [&] { Users.Add(a, "public"); }},
      {"Add\\(.*, int, const std::string&, int,",
       [&] { Users.Add(a, "ed", kMac, 2, "authpass", 0, ""); }},
      {"Remove\\(TSnmp::TSubscriber, const std::string&\\)",
       [&] { Users.Remove(a, "public"); }},
      {"Remove\\(.*, const std::string&, const std::string&\\)",
       [&] { Users.Remove(a, "ed", kMac); }},
      {"Remove\\(TSnmp::TSubscriber\\)", [&] { Users.Remove(a); }},
      {"Retire\\(orvctrl::TSession\\*\\)", [&] { Users.Retire(a); }},
      {"GetUser\\(const std::string&\\)", [&] { Users.GetUser("public"); }},
      {"GetUser\\(const std::string&, const std::string&\\)", [&] { Users.GetUser("ed", kMac); }},
      {"GetUser\\(usmUser\\*\\)", [&] { Users.GetUser(static_cast<usmUser*>(nullptr)); }},
      {"GetUser\\(const std::string&, const u_char\\*, size_t\\)",
       [&] { Users.GetUser("ed", nullptr, 0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    // Each call runs on a new thread and must abort. The expected message joins the class prefix,
    // the case's pattern and the off-thread text. The pattern's parentheses are escaped because it
    // is a regular expression.
    EXPECT_DEATH(std::thread(k.Call).join(),
                 "TSnmp::TUsers::" + std::string(k.Name) + ".*called off the event thread");
  }
}

}  // namespace
