// Subscription changes (commands 5 and 7, a session's end) in the order the
// clients asked for them, with the pass-phrase keys of new SNMPv3 users
// derived off the event thread.
//
// A change runs at once when nothing waits before it and it needs no key;
// otherwise it waits in the queue. A new SNMPv3 user waits for its keys
// (TKeyWorker, asked for them when the change is queued), and every later
// change waits behind it, so the log lines and outcomes are those of the
// changes run one by one in arrival order. The queue runs on the event
// thread, in slices of a few milliseconds, so the loop is never held long.
//
// A session that ends while changes of its own still wait is replaced at
// once by a stand-in (TUsers::Retire): it receives no more traps, its
// waiting changes run in order under its URL, and the removal of its
// subscriptions, with the "* DONE" line, follows them.
//
// More than MaxWaiting waiting changes (a flood of commands) run the oldest
// at once, their keys derived on the event thread as they were before.
//
// At shut-down waiting changes are dropped unrun and unlogged; the worker
// finishes the key under way, and every pass phrase and key is wiped.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "Snmp.h"
#include "SnmpKeys.h"

class TUserQueue {
 public:
  TUserQueue(TSnmp::TUsers& AUsers, event_base* ABase);
  ~TUserQueue();
  TUserQueue(const TUserQueue&) = delete;
  TUserQueue& operator=(const TUserQueue&) = delete;

  // TUsers::Add and Remove, in order.
  void Add(orvctrl::TSession* ASession, const std::string& ACommunity);
  void Add(orvctrl::TSession* ASession, const std::string& AName, const std::string& AMAC,
           int AAuthType, const std::string& AAuthPass, int APrivType,
           const std::string& APrivPass);
  void Remove(orvctrl::TSession* ASession, const std::string& ACommunity);
  void Remove(orvctrl::TSession* ASession, const std::string& AName, const std::string& AMAC);
  // An entry refused before it reached TUsers: its error line, in its place.
  void Refuse(const std::string& AErrorLine);
  // A session's end: ADoneLine is logged, then the session is unsubscribed
  // from every entry (TUsers::Remove of the session).
  void End(orvctrl::TSession* ASession, const std::string& ADoneLine);

  // Changes still waiting.
  size_t Waiting() const { return FOps.size(); }
  // Beyond this many waiting changes the oldest run at once, deriving their
  // keys on the event thread: a client that floods commands 5 is slowed by
  // the loop it holds instead of filling memory.
  static constexpr size_t MaxWaiting = 10000;
  void SetMaxWaiting(size_t AMax) { FMaxWaiting = AMax; }  // for tests
  const TKeyWorker& Keys() const { return FKeys; }

 private:
  struct TOp;
  typedef std::unique_ptr<TOp> TOpRef;

  // Whether a change runs or waits: a new one must queue behind it.
  bool Busy() const { return FRunning || !FOps.empty(); }
  void Push(TOpRef AOp);
  bool Ready(const TOp& AOp) const;
  void Run(TOp& AOp);
  // Runs waiting changes from the head while they are ready, for one slice.
  void RunWaiting();
  // Runs changes from the head, ready or not, until at most MaxWaiting wait.
  void RunOverflow();
  static void Resume(int, short, void* AArg);
  static void KeysReady(void* AArg);

  TSnmp::TUsers& FUsers;
  TKeyWorker FKeys;
  std::deque<TOpRef> FOps;
  event* FResume = nullptr;  // continues after a slice
  bool FRunning = false;     // a change runs now
  size_t FMaxWaiting = MaxWaiting;
};
