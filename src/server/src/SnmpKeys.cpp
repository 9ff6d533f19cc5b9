// Pass-phrase keys derived by a pool of workers; see SnmpKeys.h.
#include "SnmpKeys.h"

#include <cstring>

namespace {

// The workers leave the processors to the event thread (and to the rest of
// the host): a busy host derives keys later, the loop stays prompt.
constexpr int kWorkerNice = 19;

}  // namespace

TKeys::TKey::~TKey() {
  explicit_bzero(Ku, sizeof(Ku));
  if (!Secret.empty()) explicit_bzero(&Secret[0], Secret.size());
}

TKeys::TKeys(event_base* ABase, TReadyCallback AOnReady, void* AArg, unsigned AWorkers)
    : FOnReady(AOnReady), FArg(AArg), FWorkers(AWorkers > 0 ? AWorkers : 1) {
  // No loop to report to: no workers, keys are derived where they are used.
  if (ABase) FRunner = std::make_unique<orvctrl::TJobRunner>(FWorkers, ABase, kWorkerNice);
}

TKeys::~TKeys() {
  FRunner.reset();  // the derivations under way finish; nothing more is reported
  FTurns.clear();
  FWaiting.clear();
  FCache.clear();  // the last holders' keys go with their holders
}

TKeys::TKeyRef TKeys::Hold(int AAuthType, const std::string& APass, const void* AAsker) {
  if (!FRunner || !ovsnmp_ku_derivable(AAuthType, APass.c_str())) return nullptr;
  auto key = std::make_shared<TKey>(AAuthType, APass);
  auto found = FCache.find(key->Secret);
  if (found != FCache.end())
    key = found->second;  // the new one is wiped as it goes
  else
    FCache.emplace(std::string_view(key->Secret), key);
  ++key->Holds;
  if (key->State == TKey::WAITING) {
    // Every asker of a key not yet sent may send it in its own turn.
    std::deque<TKeyRef>& mine = FWaiting[AAsker];
    if (mine.empty()) FTurns.push_back(AAsker);
    mine.push_back(key);
    Next();
  }
  return key;
}

void TKeys::Release(const TKeyRef& AKey) {
  if (!AKey || --AKey->Holds > 0) return;
  AKey->Dropped = true;
  FCache.erase(std::string_view(AKey->Secret));
}

void TKeys::Next() {
  while (FBusy < FWorkers && !FTurns.empty()) {
    const void* asker = FTurns.front();
    FTurns.pop_front();
    auto mine = FWaiting.find(asker);
    TKeyRef key = std::move(mine->second.front());
    mine->second.pop_front();
    if (mine->second.empty())
      FWaiting.erase(mine);
    else
      FTurns.push_back(asker);
    if (key->State != TKey::WAITING || key->Holds == 0) continue;  // sent already, or let go
    key->State = TKey::DERIVING;
    ++FBusy;
    const bool posted = FRunner->Post(
        [key](bool ARun) {
          if (!ARun || key->Dropped) return;
          size_t len = 0;
          key->Hashed = true;
          key->Ok = ovsnmp_derive_ku(key->AuthType, key->Pass(), key->Ku, &len) == 0;
          key->KuLen = key->Ok ? len : 0;
        },
        [this, key] { Finished(key); });
    if (!posted) {  // no thread to be had (then none ever was): the key fails
      --FBusy;
      key->State = TKey::FAILED;
    }
  }
}

void TKeys::Finished(const TKeyRef& AKey) {
  --FBusy;
  FDerived += AKey->Hashed;
  AKey->State = AKey->Ok ? TKey::READY : TKey::FAILED;
  Next();
  FOnReady(FArg);
}
