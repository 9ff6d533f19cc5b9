// Subscription changes (commands 5 and 7, a session's end) in the order
// each client asked for them, with the pass-phrase keys of new SNMPv3 users
// derived off the event thread (SnmpKeys.h).
//
// Order: a change waits only behind earlier changes of its own session and
// earlier changes of the same entry (a community; a user by name and engine
// ID), and runs once it is first in both lines and its keys are ready. So a
// session's lines come in the order it sent them, an entry's changes in the
// order they arrived, and one client's thousands of new users hold up no one
// else. A session's end waits behind its own session's changes only; a
// refused entry's error line keeps its place among them.
//
// The loop is never held long: changes run on the event thread in slices of
// a few milliseconds. A change with nothing before it and no key to wait for
// runs at once, inside its command, while the command has used less than a
// slice; the rest wait for the next slices, and the command's session sends
// its next command only after the loop has seen to the others (it yields:
// held until the next slice). A session's end with thousands of entries
// removes them over several slices. Each new user is still localised and
// added to the library's user list here, on the event thread.
//
// Keys: a change that may make a user holds its keys from the moment it is
// queued, and a command (TCommand) holds every key it names until its last
// entry is queued, so users of one command that share a pass phrase share
// one derivation whatever the timing.
//
// Backpressure: while more than MaxWaiting changes, or MaxWaitingBytes of
// them, wait, every session that queues another is held (orvctrl::TSession::
// Hold): its later messages wait unread and its TCP window fills, so a
// flooding client slows to the pace of the queue and no one else does. The
// held sessions are released once the queue has drained to half of both
// bounds. A held session that ends is simply forgotten.
//
// A session that ends while changes of its own still wait (or whose end
// takes more than a slice) gives its place, in the entries and in those
// changes, to a stand-in (TUsers::Retire): the stand-in takes no trap, the
// changes run in order under the session's URL, and the removal of its
// subscriptions, with the "* DONE" line, follows.
//
// At shut-down waiting changes are dropped unrun and unlogged; the workers
// finish the keys under way, and every pass phrase and key is wiped.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Snmp.h"
#include "SnmpKeys.h"

class TUserQueue {
 public:
  TUserQueue(TSnmp::TUsers& AUsers, event_base* ABase);
  ~TUserQueue();
  TUserQueue(const TUserQueue&) = delete;
  TUserQueue& operator=(const TUserQueue&) = delete;

  // One command's changes, of ASession's: the keys its entries name stay
  // held until it ends, and it runs changes at once for a slice at most.
  class TCommand {
   public:
    TCommand(TUserQueue& AQueue, orvctrl::TSession* ASession);
    ~TCommand();
    TCommand(const TCommand&) = delete;
    TCommand& operator=(const TCommand&) = delete;

   private:
    TUserQueue& FQueue;
    orvctrl::TSession* FSession;
  };

  // TUsers::Add and Remove, in order.
  void Add(orvctrl::TSession* ASession, const std::string& ACommunity);
  void Add(orvctrl::TSession* ASession, const std::string& AName, const std::string& AMAC,
           int AAuthType, const std::string& AAuthPass, int APrivType,
           const std::string& APrivPass);
  void Remove(orvctrl::TSession* ASession, const std::string& ACommunity);
  void Remove(orvctrl::TSession* ASession, const std::string& AName, const std::string& AMAC);
  // An entry of the session's refused before it reached TUsers: its error
  // line, in its place.
  void Refuse(orvctrl::TSession* ASession, const std::string& AErrorLine);
  // A session's end: ADoneLine is logged, then the session is unsubscribed
  // from every entry (TUsers::Remove of the session).
  void End(orvctrl::TSession* ASession, const std::string& ADoneLine);

  // Changes waiting, and the bytes they take.
  size_t Waiting() const { return FOps.size(); }
  size_t WaitingBytes() const { return FBytes; }
  // Beyond either bound the sessions that queue more are held.
  static constexpr size_t MaxWaiting = 10000;
  static constexpr size_t MaxWaitingBytes = 16 << 20;
  void SetBounds(size_t ACount, size_t ABytes) {  // for tests
    FMaxWaiting = ACount;
    FMaxBytes = ABytes;
  }
  // Sessions held now for the bounds.
  size_t Held() const { return FHeld.size(); }
  TKeys& Keys() { return FKeys; }

 private:
  struct TOp;
  typedef std::list<TOp*> TLine;  // changes in order, the first may run
  typedef std::chrono::steady_clock TClock;

  void Push(std::unique_ptr<TOp> AOp);
  // Takes the change into its lines, to run once first in both and ready.
  void Queue(std::unique_ptr<TOp> AOp);
  // The change is first in its lines: ready to run, or waiting for keys.
  void Due(TOp* AOp);
  // Whether the change can run: its keys, if it needs any, are done.
  bool Ready(TOp& AOp);
  // Runs the change until ADeadline; false when it has more to do (an end).
  bool Run(TOp& AOp, TClock::time_point ADeadline);
  // Takes a change that has run out of its lines; the next of each may be due.
  void Finish(TOp* AOp);
  // Runs ready changes for one slice; a timer continues.
  void RunReady();
  void ContinueSoon();
  // The session's place goes to a stand-in; returns it.
  TSnmp::TSubscriber Retire(orvctrl::TSession* ASession);
  // Holds the session of a change queued beyond the bounds; releases every
  // held session once the queue has drained.
  void Hold(const TSnmp::TSubscriber& AWho);
  void ReleaseDrained();
  // Holds the session until the next slice.
  void Yield(orvctrl::TSession* ASession);
  void Forget(orvctrl::TSession* ASession);
  // Asks for the keys of a new SNMPv3 user, when the library may make it.
  void HoldKeys(TOp& AOp);
  static void Resume(int, short, void* AArg);
  static void KeysReady(void* AArg);

  TSnmp::TUsers& FUsers;
  TKeys FKeys;
  std::list<std::unique_ptr<TOp>> FOps;  // every waiting change, owned
  size_t FBytes = 0;
  std::unordered_map<const void*, TLine> FBySession;  // by TSubscriber::Id
  std::unordered_map<std::string, TLine> FByEntry;    // by TUsers::EntryKey
  std::list<TOp*> FReady;                              // due, keys ready
  std::unordered_set<TOp*> FBlocked;                   // due, keys not ready
  std::unordered_set<orvctrl::TSession*> FHeld;       // held for the bounds
  std::unordered_set<orvctrl::TSession*> FYielding;   // held until the next slice
  event* FResume = nullptr;  // continues after a slice
  bool FRunning = false;     // a change runs now
  int FCommands = 0;         // commands under way
  TClock::time_point FCommandStart;     // of the outermost one
  std::vector<TKeys::TKeyRef> FPinned;  // their keys
  size_t FMaxWaiting = MaxWaiting;
  size_t FMaxBytes = MaxWaitingBytes;
};
