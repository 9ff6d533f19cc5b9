// Pass-phrase keys (Ku) derived on a worker thread of their own.
//
// A key Ku is a hash over about 1 MB of the repeated pass phrase: some
// milliseconds each, too long for the event thread when hundreds of users
// come at once. The worker does that hash only (ovsnmp_derive_ku, no table
// of the SNMP library is touched); localising a key to an engine ID and
// every change of the library's user table stay on the event thread.
//
// Keys are shared: every holder of one (hash, pass phrase) gets the same
// key, derived once. A key lives while someone holds it (the cache forgets
// it with its last holder) and its bytes and pass phrase are wiped when it
// goes, so no pass-phrase key outlives the work that needs it.
//
// The event thread calls Hold, Release and Ready; the worker reports each
// finished key through a descriptor that the loop watches, and the loop
// then runs the ready callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "SnmpUsm.h"

struct event;
struct event_base;

class TKeyWorker {
 public:
  // One pass phrase's key; read Ku only once State is not PENDING.
  struct TKey {
    enum { PENDING, READY, FAILED };
    TKey(int AAuthType, const std::string& APass)
        : AuthType(AAuthType), Secret(1, static_cast<char>(AAuthType)) {
      Secret += APass;
    }
    ~TKey();  // wipes the pass phrase and the key
    const char* Pass() const { return Secret.c_str() + 1; }
    const int AuthType;
    std::string Secret;  // the hash code's byte, then the pass phrase: the cache's key
    std::atomic<int> State{PENDING};
    std::atomic<bool> Dropped{false};  // no holder left: not worth deriving
    u_char Ku[OVSNMP_KU_MAX] = {};
    size_t KuLen = 0;
    int Holds = 0;  // event thread only
  };
  typedef std::shared_ptr<TKey> TKeyRef;
  typedef void (*TReadyCallback)(void* AArg);

  // The ready callback runs on ABase's loop after keys have become ready.
  // Without a loop (null) there is no worker and Hold gives no key.
  TKeyWorker(event_base* ABase, TReadyCallback AOnReady, void* AArg);
  // Stops the worker after the derivation under way; every key is wiped.
  ~TKeyWorker();
  TKeyWorker(const TKeyWorker&) = delete;
  TKeyWorker& operator=(const TKeyWorker&) = delete;

  // The key of the hash of AAuthType and APass, derived when new; null when
  // the library would derive none (ovsnmp_ku_derivable) or there is no
  // worker. Release it once.
  TKeyRef Hold(int AAuthType, const std::string& APass);
  void Release(const TKeyRef& AKey);
  // Derivations done (READY or FAILED) since the start; for the tests.
  long Derived() const { return FDerived; }

 private:
  static void ReadyCallback(int AFd, short AEvent, void* AArg);
  void Run();  // the worker thread

  TReadyCallback FOnReady;
  void* FArg;
  int FNotify = -1;      // eventfd: the worker's "keys ready"
  event* FEvent = nullptr;
  // Holders' keys by hash code and pass phrase (the view points into the key).
  std::unordered_map<std::string_view, TKeyRef> FCache;
  std::mutex FLock;  // guards FQueue and FStop
  std::condition_variable FWake;
  std::deque<TKeyRef> FQueue;
  bool FStop = false;
  std::atomic<long> FDerived{0};
  std::thread FThread;
};
