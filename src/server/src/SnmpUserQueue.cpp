// Subscription changes in order per session and per entry, new users' keys
// off the event thread; see SnmpUserQueue.h.
#include "SnmpUserQueue.h"

#include <event2/event.h>

#include <cstring>
#include <stdexcept>

#include "SnmpUsm.h"
#include "orvctrl/Control/Session.h"
#include "orvctrl/Debug.h"

namespace {

// Longest run of changes in one callback; the rest follows in the next pass
// of the loop.
constexpr auto kSlice = std::chrono::milliseconds(5);

}  // namespace

struct TUserQueue::TOp {
  enum TKind { ADD_COMMUNITY, ADD_USER, REMOVE_COMMUNITY, REMOVE_USER, REFUSE, END };
  TOp(TKind AKind, TSnmp::TSubscriber AWho, const std::string& AName)
      : Kind(AKind), Who(AWho), Name(AName) {}
  ~TOp() {
    for (std::string* secret : {&AuthPass, &PrivPass})
      if (!secret->empty()) explicit_bzero(&(*secret)[0], secret->size());
  }
  // What the change takes while it waits.
  size_t Bytes() const {
    return sizeof(*this) + Name.capacity() + MAC.capacity() + AuthPass.capacity() +
           PrivPass.capacity() + Entry.capacity() + 4 * sizeof(TLine::value_type) * 2;
  }

  TKind Kind;
  TSnmp::TSubscriber Who;
  std::string Name;  // the community, the user name, the error or the "* DONE" line
  std::string MAC;
  int AuthType = 0, PrivType = 0;
  std::string AuthPass, PrivPass;
  TKeys::TKeyRef AuthKu, PrivKu;  // held while the change waits
  std::string Entry;  // TUsers::EntryKey of the entry it changes; empty for none
  std::unique_ptr<TSnmp::TUsers::TRemoval> Removal;  // an end's, once begun
  // While queued: its lines, in how many of them it is not first yet, and
  // its place among the waiting changes.
  TLine* SessionLine = nullptr;
  TLine* EntryLine = nullptr;
  int Behind = 0;
  std::list<std::unique_ptr<TOp>>::iterator Self;
};

TUserQueue::TCommand::TCommand(TUserQueue& AQueue, orvctrl::TSession* ASession)
    : FQueue(AQueue), FSession(ASession) {
  if (FQueue.FCommands++ == 0) FQueue.FCommandStart = TClock::now();
}

TUserQueue::TCommand::~TCommand() {
  // A client whose changes wait sends its next command once the loop has
  // seen to the others.
  if (FSession && FQueue.FBySession.count(FSession)) FQueue.Yield(FSession);
  if (--FQueue.FCommands > 0) return;
  for (const TKeys::TKeyRef& key : FQueue.FPinned) FQueue.FKeys.Release(key);
  FQueue.FPinned.clear();
}

TUserQueue::TUserQueue(TSnmp::TUsers& AUsers, event_base* ABase)
    : FUsers(AUsers), FKeys(ABase, KeysReady, this) {
  // Without a loop nothing waits: every change runs at once.
  FResume = ABase ? event_new(ABase, -1, 0, Resume, this) : nullptr;
  if (ABase && !FResume) throw std::runtime_error("User queue: no event");
}

TUserQueue::~TUserQueue() {
  for (std::unique_ptr<TOp>& op : FOps) {
    FKeys.Release(op->AuthKu);
    FKeys.Release(op->PrivKu);
  }
  FOps.clear();
  // Held sessions stay held: nothing may reach the engine after this.
  if (FResume) event_free(FResume);
}

void TUserQueue::Add(orvctrl::TSession* ASession, const std::string& ACommunity) {
  auto op = std::make_unique<TOp>(TOp::ADD_COMMUNITY, ASession, ACommunity);
  op->Entry = TSnmp::TUsers::EntryKey(ACommunity);
  Push(std::move(op));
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
  op->Entry = TSnmp::TUsers::EntryKey(AName, AMAC);
  // Only where no entry is made from it when it runs (known now when no
  // change of the entry waits) is no key needed.
  if (!FUsers.GetUser(AName, AMAC) || FByEntry.count(op->Entry)) HoldKeys(*op);
  Push(std::move(op));
}

void TUserQueue::HoldKeys(TOp& AOp) {
  // Only for a name the library takes and a MAC. The privacy key needs the
  // authentication hash, and the library tries it only after the
  // authentication key.
  if (AOp.Name.find('\0') != std::string::npos || !ovsnmp_engine_id(AOp.MAC.c_str()) ||
      !ovsnmp_ku_derivable(AOp.AuthType, AOp.AuthPass.c_str()))
    return;
  const void* asker = AOp.Who.Id();
  AOp.AuthKu = FKeys.Hold(AOp.AuthType, AOp.AuthPass, asker);
  if (AOp.PrivType == 1 || AOp.PrivType == 2)
    AOp.PrivKu = FKeys.Hold(AOp.AuthType, AOp.PrivPass, asker);
  if (FCommands > 0)
    for (const TKeys::TKeyRef* key : {&AOp.AuthKu, &AOp.PrivKu})
      if (*key) FPinned.push_back(FKeys.Keep(*key));
}

void TUserQueue::Remove(orvctrl::TSession* ASession, const std::string& ACommunity) {
  auto op = std::make_unique<TOp>(TOp::REMOVE_COMMUNITY, ASession, ACommunity);
  op->Entry = TSnmp::TUsers::EntryKey(ACommunity);
  Push(std::move(op));
}

void TUserQueue::Remove(orvctrl::TSession* ASession, const std::string& AName,
                        const std::string& AMAC) {
  auto op = std::make_unique<TOp>(TOp::REMOVE_USER, ASession, AName);
  op->MAC = AMAC;
  op->Entry = TSnmp::TUsers::EntryKey(AName, AMAC);
  Push(std::move(op));
}

void TUserQueue::Refuse(orvctrl::TSession* ASession, const std::string& AErrorLine) {
  Push(std::make_unique<TOp>(TOp::REFUSE, ASession, AErrorLine));
}

void TUserQueue::End(orvctrl::TSession* ASession, const std::string& ADoneLine) {
  Forget(ASession);
  auto op = std::make_unique<TOp>(TOp::END, ASession, ADoneLine);
  if (FBySession.count(ASession)) {  // behind changes of its own
    op->Who = Retire(ASession);
    Push(std::move(op));
    return;
  }
  FRunning = true;
  const bool done = Run(*op, TClock::now() + kSlice);
  FRunning = false;
  if (done) return;
  // What is left of its removal goes on in the next slices.
  op->Who = op->Removal->Who = Retire(ASession);
  Queue(std::move(op));
}

TSnmp::TSubscriber TUserQueue::Retire(orvctrl::TSession* ASession) {
  // The session may be gone once its end has been reported: its place, in
  // the entries and in what waits, goes to a stand-in (same line).
  const TSnmp::TSubscriber standIn = FUsers.Retire(ASession);
  auto line = FBySession.find(ASession);
  if (line != FBySession.end()) {
    auto moved = FBySession.extract(line);
    moved.key() = standIn.Id();
    for (TOp* op : moved.mapped()) op->Who = standIn;
    FBySession.insert(std::move(moved));
  }
  return standIn;
}

void TUserQueue::Push(std::unique_ptr<TOp> AOp) {
  const bool first = !FBySession.count(AOp->Who.Id()) &&
                     (AOp->Entry.empty() || !FByEntry.count(AOp->Entry));
  const bool inTime = FCommands == 0 || TClock::now() - FCommandStart < kSlice;
  if (first && inTime && !FRunning && Ready(*AOp)) {
    FRunning = true;
    Run(*AOp, TClock::time_point::max());  // no end comes here
    FRunning = false;
    return;
  }
  const TSnmp::TSubscriber who = AOp->Who;
  Queue(std::move(AOp));
  Hold(who);
}

void TUserQueue::Queue(std::unique_ptr<TOp> AOp) {
  TOp* op = AOp.get();
  op->SessionLine = &FBySession[op->Who.Id()];
  if (!op->Entry.empty()) op->EntryLine = &FByEntry[op->Entry];
  for (TLine* line : {op->SessionLine, op->EntryLine}) {
    if (!line) continue;
    op->Behind += !line->empty();
    line->push_back(op);
  }
  FBytes += op->Bytes();
  FOps.push_back(std::move(AOp));
  op->Self = std::prev(FOps.end());
  if (op->Behind == 0) Due(op);
}

void TUserQueue::Due(TOp* AOp) {
  if (!Ready(*AOp)) {
    FBlocked.insert(AOp);
    return;
  }
  FReady.push_back(AOp);
  if (!FRunning) ContinueSoon();
}

void TUserQueue::ContinueSoon() {
  // A timer, not an active event: the loop takes in what is ready on the
  // sockets before the next slice (an event made active here would run
  // again in this very pass).
  const timeval now = {0, 0};
  if (FResume) event_add(FResume, &now);
}

bool TUserQueue::Ready(TOp& AOp) {
  // A new user whose entry another session's end removed since it was
  // queued needs its keys after all: it asks for them now.
  if (AOp.Kind == TOp::ADD_USER && !AOp.AuthKu && !FUsers.GetUser(AOp.Name, AOp.MAC))
    HoldKeys(AOp);
  return TKeys::Done(AOp.AuthKu) && TKeys::Done(AOp.PrivKu);
}

bool TUserQueue::Run(TOp& AOp, TClock::time_point ADeadline) {
  switch (AOp.Kind) {
    case TOp::ADD_COMMUNITY:
      FUsers.Add(AOp.Who, AOp.Name);
      break;
    case TOp::ADD_USER: {
      TOvsnmpKus kus;
      const auto use = [](const TKeys::TKeyRef& AKey, const u_char*& AKu, size_t& ALen,
                          bool& AFailed) {
        if (!AKey) return;
        AFailed = AKey->State == TKeys::TKey::FAILED;
        AKu = AFailed ? nullptr : AKey->Ku;
        ALen = AFailed ? 0 : AKey->KuLen;
      };
      use(AOp.AuthKu, kus.AuthKu, kus.AuthKuLen, kus.AuthFailed);
      use(AOp.PrivKu, kus.PrivKu, kus.PrivKuLen, kus.PrivFailed);
      FUsers.Add(AOp.Who, AOp.Name, AOp.MAC, AOp.AuthType, AOp.AuthPass, AOp.PrivType,
                 AOp.PrivPass, &kus);
      break;
    }
    case TOp::REMOVE_COMMUNITY:
      FUsers.Remove(AOp.Who, AOp.Name);
      break;
    case TOp::REMOVE_USER:
      FUsers.Remove(AOp.Who, AOp.Name, AOp.MAC);
      break;
    case TOp::REFUSE:
      orvctrl::Debug(2, "%s", AOp.Name.c_str());
      break;
    case TOp::END:
      if (!AOp.Removal) {
        orvctrl::Debug(1, "%s", AOp.Name.c_str());
        AOp.Removal = std::make_unique<TSnmp::TUsers::TRemoval>(AOp.Who);
      }
      if (!FUsers.Remove(*AOp.Removal, ADeadline)) return false;
      break;
  }
  FKeys.Release(AOp.AuthKu);
  FKeys.Release(AOp.PrivKu);
  AOp.AuthKu.reset();
  AOp.PrivKu.reset();
  return true;
}

void TUserQueue::Finish(TOp* AOp) {
  TLine* lines[] = {AOp->SessionLine, AOp->EntryLine};
  for (TLine* line : lines) {
    if (!line) continue;
    line->pop_front();  // AOp was first
    if (!line->empty() && --line->front()->Behind == 0) Due(line->front());
  }
  if (AOp->SessionLine->empty()) FBySession.erase(AOp->Who.Id());
  if (AOp->EntryLine && AOp->EntryLine->empty()) FByEntry.erase(AOp->Entry);
  FBytes -= AOp->Bytes();
  FOps.erase(AOp->Self);
  ReleaseDrained();
}

void TUserQueue::RunReady() {
  if (FRunning) return;  // a change under way logs: the outer run goes on
  FRunning = true;
  const TClock::time_point end = TClock::now() + kSlice;
  while (!FReady.empty()) {
    TOp* op = FReady.front();
    FReady.pop_front();
    if (!Ready(*op)) {  // its entry has gone meanwhile: keys first
      FBlocked.insert(op);
      continue;
    }
    const bool done = Run(*op, end);
    if (done) Finish(op);
    if (!done) FReady.push_front(op);
    if (!FReady.empty() && TClock::now() >= end) {
      ContinueSoon();
      break;
    }
  }
  FRunning = false;
}

void TUserQueue::Hold(const TSnmp::TSubscriber& AWho) {
  orvctrl::TSession* session = AWho.Session();
  if (!session || (FOps.size() <= FMaxWaiting && FBytes <= FMaxBytes)) return;
  if (FHeld.insert(session).second) session->Hold();
}

void TUserQueue::ReleaseDrained() {
  if (FHeld.empty() || FOps.size() > FMaxWaiting / 2 || FBytes > FMaxBytes / 2) return;
  for (orvctrl::TSession* session : FHeld) session->Release();
  FHeld.clear();
}

void TUserQueue::Yield(orvctrl::TSession* ASession) {
  if (FHeld.count(ASession) || !FResume || !FYielding.insert(ASession).second) return;
  ASession->Hold();
  ContinueSoon();
}

void TUserQueue::Forget(orvctrl::TSession* ASession) {
  // The session's end may come while it is held (a close for its send
  // queue); a release then is harmless, as the session goes only after it.
  if (FHeld.erase(ASession)) ASession->Release();
  if (FYielding.erase(ASession)) ASession->Release();
}

void TUserQueue::Resume(int, short, void* AArg) {
  auto* self = static_cast<TUserQueue*>(AArg);
  for (orvctrl::TSession* session : self->FYielding) session->Release();
  self->FYielding.clear();
  self->RunReady();
}

void TUserQueue::KeysReady(void* AArg) {
  auto* self = static_cast<TUserQueue*>(AArg);
  for (auto it = self->FBlocked.begin(); it != self->FBlocked.end();) {
    if (!self->Ready(**it)) {
      ++it;
      continue;
    }
    self->FReady.push_back(*it);
    it = self->FBlocked.erase(it);
  }
  // One slice a pass, however many keys come in it.
  if (!self->FReady.empty()) self->ContinueSoon();
}
