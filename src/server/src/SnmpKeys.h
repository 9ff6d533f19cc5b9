// Pass-phrase keys (Ku) derived off the event thread by a pool of workers.
//
// A key Ku is a hash over about 1 MB of the repeated pass phrase: some
// milliseconds each, too long for the event thread when hundreds of users
// come at once. The workers (orvctrl::TJobRunner, one thread per processor
// less one, at the lowest priority) do that hash only (ovsnmp_derive_ku, no
// table of the SNMP library is touched); localising a key to an engine ID and every change of the
// library's user table stay on the event thread. A key the hash fails for
// comes back FAILED, and the user is refused without a second try.
//
// Keys are shared: every holder of one (hash, pass phrase) gets the same
// key, derived once. A key lives while someone holds it (the cache forgets
// it with its last holder) and its bytes and pass phrase are wiped when it
// goes, so no pass-phrase key outlives the work that needs it.
//
// Turns: every Hold names its asker (a session). The askers' new keys go to
// the workers in turns, one asker's after another's, and never more at once
// than there are workers, so one client's thousands of new users put another
// client's one behind a few keys only; a stop drops what has not gone out.
//
// Everything here runs on the event thread, the ready callback too: it runs
// on the loop after every key that has become READY or FAILED.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "SnmpUsm.h"
#include "orvctrl/JobRunner.h"

struct event_base;

class TKeys {
 public:
  // One pass phrase's key.
  struct TKey {
    enum TState { WAITING, DERIVING, READY, FAILED };
    TKey(int AAuthType, const std::string& APass)
        : AuthType(AAuthType), Secret(1, static_cast<char>(AAuthType)) {
      Secret += APass;
    }
    ~TKey();  // wipes the pass phrase and the key
    const char* Pass() const { return Secret.c_str() + 1; }
    const int AuthType;
    std::string Secret;  // the hash code's byte, then the pass phrase: the cache's key
    // Written by the worker, read once State is READY.
    u_char Ku[OVSNMP_KU_MAX] = {};
    size_t KuLen = 0;
    bool Hashed = false;  // the worker hashed it (it skips a dropped key)
    bool Ok = false;
    std::atomic<bool> Dropped{false};  // no holder left: not worth deriving
    TState State = WAITING;
    int Holds = 0;
  };
  typedef std::shared_ptr<TKey> TKeyRef;
  typedef void (*TReadyCallback)(void* AArg);

  // The ready callback runs on ABase's loop. Without a loop (null) there are
  // no workers and Hold gives no key. AWorkers: the pool's bound.
  TKeys(event_base* ABase, TReadyCallback AOnReady, void* AArg,
        unsigned AWorkers = orvctrl::TJobRunner::SpareCores());
  // Drops the keys not yet derived and waits for those under way (each some
  // milliseconds); every key is wiped.
  ~TKeys();
  TKeys(const TKeys&) = delete;
  TKeys& operator=(const TKeys&) = delete;

  // The key of the hash of AAuthType and APass, for AAsker; derived when
  // new. Null when the library would derive none (ovsnmp_ku_derivable) or
  // there are no workers. Release it once.
  TKeyRef Hold(int AAuthType, const std::string& APass, const void* AAsker);
  void Release(const TKeyRef& AKey);
  // Holds a held key once more (to be released once more); returns it.
  const TKeyRef& Keep(const TKeyRef& AKey) {
    ++AKey->Holds;
    return AKey;
  }
  // Whether a held key is no longer awaited (READY or FAILED); true for null.
  static bool Done(const TKeyRef& AKey) {
    return !AKey || AKey->State == TKey::READY || AKey->State == TKey::FAILED;
  }

  // Derivations done since the start, and the workers' bound; for tests.
  long Derived() const { return FDerived; }
  unsigned Workers() const { return FWorkers; }
  // The workers' runner (null without a loop); for tests, whose jobs posted
  // here go before the keys that follow them.
  orvctrl::TJobRunner* Runner() { return FRunner.get(); }

 private:
  // Sends new keys to the workers, askers in turn, while one is free.
  void Next();
  void Finished(const TKeyRef& AKey);

  TReadyCallback FOnReady;
  void* FArg;
  const unsigned FWorkers;
  unsigned FBusy = 0;  // keys with the workers
  // Holders' keys by hash code and pass phrase (the view points into the key).
  std::unordered_map<std::string_view, TKeyRef> FCache;
  // Keys not yet sent, by asker, and the askers in turn.
  std::unordered_map<const void*, std::deque<TKeyRef>> FWaiting;
  std::deque<const void*> FTurns;
  long FDerived = 0;
  std::unique_ptr<orvctrl::TJobRunner> FRunner;  // last: stopped first
};
