// Subscription changes in arrival order, new users' keys off the event
// thread; see SnmpUserQueue.h.
#include "SnmpUserQueue.h"

#include <event2/event.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "SnmpUsm.h"
#include "orvctrl/Debug.h"

namespace {

// Longest run of waiting changes in one callback; the rest follows in the
// next pass of the loop.
constexpr auto kSlice = std::chrono::milliseconds(5);

}  // namespace

struct TUserQueue::TOp {
  enum TKind { ADD_COMMUNITY, ADD_USER, REMOVE_COMMUNITY, REMOVE_USER, REFUSE, END };
  TOp(TKind AKind, orvctrl::TSession* ASession, const std::string& AName)
      : Kind(AKind), Session(ASession), Name(AName) {}
  ~TOp() {
    for (std::string* secret : {&AuthPass, &PrivPass})
      if (!secret->empty()) explicit_bzero(&(*secret)[0], secret->size());
  }

  TKind Kind;
  orvctrl::TSession* Session;
  std::string Name;  // the community, the user name, the error or the "* DONE" line
  std::string MAC;
  int AuthType = 0, PrivType = 0;
  std::string AuthPass, PrivPass;
  TKeyWorker::TKeyRef AuthKu, PrivKu;  // held while the change waits
};

TUserQueue::TUserQueue(TSnmp::TUsers& AUsers, event_base* ABase)
    : FUsers(AUsers), FKeys(ABase, KeysReady, this) {
  // Without a loop nothing waits: every change runs at once.
  FResume = ABase ? event_new(ABase, -1, 0, Resume, this) : nullptr;
  if (ABase && !FResume) throw std::runtime_error("User queue: no event");
}

TUserQueue::~TUserQueue() {
  for (TOpRef& op : FOps) {
    FKeys.Release(op->AuthKu);
    FKeys.Release(op->PrivKu);
  }
  FOps.clear();
  if (FResume) event_free(FResume);
}

void TUserQueue::Add(orvctrl::TSession* ASession, const std::string& ACommunity) {
  Push(std::make_unique<TOp>(TOp::ADD_COMMUNITY, ASession, ACommunity));
}

void TUserQueue::Add(orvctrl::TSession* ASession, const std::string& AName,
                     const std::string& AMAC, int AAuthType, const std::string& AAuthPass,
                     int APrivType, const std::string& APrivPass) {
  auto op = std::make_unique<TOp>(TOp::ADD_USER, ASession, AName);
  op->MAC = AMAC;
  op->AuthType = AAuthType;
  op->AuthPass = AAuthPass;
  op->PrivType = APrivType;
  op->PrivPass = APrivPass;
  // Keys only where the user would be made: no entry for it yet (known only
  // when nothing waits), a name the library takes and a MAC. The privacy
  // key needs the authentication hash, and the library tries it only after
  // the authentication key.
  const bool known = !Busy() && FUsers.GetUser(AName, AMAC);
  const bool mayMake =
      !known && AName.find('\0') == std::string::npos && ovsnmp_engine_id(AMAC.c_str());
  if (mayMake && ovsnmp_ku_derivable(AAuthType, AAuthPass.c_str())) {
    op->AuthKu = FKeys.Hold(AAuthType, AAuthPass);
    if (APrivType == 1 || APrivType == 2) op->PrivKu = FKeys.Hold(AAuthType, APrivPass);
  }
  Push(std::move(op));
}

void TUserQueue::Remove(orvctrl::TSession* ASession, const std::string& ACommunity) {
  Push(std::make_unique<TOp>(TOp::REMOVE_COMMUNITY, ASession, ACommunity));
}

void TUserQueue::Remove(orvctrl::TSession* ASession, const std::string& AName,
                        const std::string& AMAC) {
  auto op = std::make_unique<TOp>(TOp::REMOVE_USER, ASession, AName);
  op->MAC = AMAC;
  Push(std::move(op));
}

void TUserQueue::Refuse(const std::string& AErrorLine) {
  Push(std::make_unique<TOp>(TOp::REFUSE, nullptr, AErrorLine));
}

void TUserQueue::End(orvctrl::TSession* ASession, const std::string& ADoneLine) {
  if (Busy()) {
    // The session may be gone once this returns: its place, in the entries
    // and in what waits, goes to a stand-in.
    orvctrl::TSession* standIn = FUsers.Retire(ASession);
    for (TOpRef& op : FOps)
      if (op->Session == ASession) op->Session = standIn;
    ASession = standIn;
  }
  Push(std::make_unique<TOp>(TOp::END, ASession, ADoneLine));
}

void TUserQueue::Push(TOpRef AOp) {
  if (!Busy() && Ready(*AOp)) {
    FRunning = true;
    Run(*AOp);
    FRunning = false;
    return;
  }
  FOps.push_back(std::move(AOp));
  RunOverflow();
  RunWaiting();
}

bool TUserQueue::Ready(const TOp& AOp) const {
  for (const TKeyWorker::TKeyRef* key : {&AOp.AuthKu, &AOp.PrivKu})
    if (*key && (*key)->State.load(std::memory_order_acquire) == TKeyWorker::TKey::PENDING)
      return false;
  return true;
}

void TUserQueue::Run(TOp& AOp) {
  switch (AOp.Kind) {
    case TOp::ADD_COMMUNITY:
      FUsers.Add(AOp.Session, AOp.Name);
      break;
    case TOp::ADD_USER: {
      // A key the worker could not derive is derived again here, where the
      // library says why.
      TOvsnmpKus kus;
      const auto use = [](const TKeyWorker::TKeyRef& AKey, const u_char*& AKu, size_t& ALen) {
        if (!AKey || AKey->State.load(std::memory_order_acquire) != TKeyWorker::TKey::READY) return;
        AKu = AKey->Ku;
        ALen = AKey->KuLen;
      };
      use(AOp.AuthKu, kus.AuthKu, kus.AuthKuLen);
      use(AOp.PrivKu, kus.PrivKu, kus.PrivKuLen);
      FUsers.Add(AOp.Session, AOp.Name, AOp.MAC, AOp.AuthType, AOp.AuthPass, AOp.PrivType,
                 AOp.PrivPass, &kus);
      break;
    }
    case TOp::REMOVE_COMMUNITY:
      FUsers.Remove(AOp.Session, AOp.Name);
      break;
    case TOp::REMOVE_USER:
      FUsers.Remove(AOp.Session, AOp.Name, AOp.MAC);
      break;
    case TOp::REFUSE:
      orvctrl::Debug(2, "%s", AOp.Name.c_str());
      break;
    case TOp::END:
      orvctrl::Debug(1, "%s", AOp.Name.c_str());
      FUsers.Remove(AOp.Session);
      break;
  }
  FKeys.Release(AOp.AuthKu);
  FKeys.Release(AOp.PrivKu);
  AOp.AuthKu.reset();
  AOp.PrivKu.reset();
}

void TUserQueue::RunWaiting() {
  if (FRunning) return;  // a change under way logs: the outer run goes on
  FRunning = true;
  const auto start = std::chrono::steady_clock::now();
  while (!FOps.empty() && Ready(*FOps.front())) {
    TOpRef op = std::move(FOps.front());
    FOps.pop_front();
    Run(*op);
    if (FResume && !FOps.empty() && std::chrono::steady_clock::now() - start > kSlice) {
      // A timer, not an active event: the loop takes in what is ready on
      // the sockets before the next slice (an event made active here would
      // run again in this very pass).
      const timeval now = {0, 0};
      event_add(FResume, &now);
      break;
    }
  }
  FRunning = false;
}

void TUserQueue::RunOverflow() {
  if (FRunning) return;
  FRunning = true;
  while (FOps.size() > FMaxWaiting) {
    TOpRef op = std::move(FOps.front());
    FOps.pop_front();
    Run(*op);  // a key still pending is derived here
  }
  FRunning = false;
}

void TUserQueue::Resume(int, short, void* AArg) { static_cast<TUserQueue*>(AArg)->RunWaiting(); }

void TUserQueue::KeysReady(void* AArg) { static_cast<TUserQueue*>(AArg)->RunWaiting(); }
