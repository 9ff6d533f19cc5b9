// Pass-phrase keys derived on a worker thread; see SnmpKeys.h.
#include "SnmpKeys.h"

#include <event2/event.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

TKeyWorker::TKey::~TKey() {
  explicit_bzero(Ku, sizeof(Ku));
  if (!Secret.empty()) explicit_bzero(&Secret[0], Secret.size());
}

TKeyWorker::TKeyWorker(event_base* ABase, TReadyCallback AOnReady, void* AArg)
    : FOnReady(AOnReady), FArg(AArg) {
  if (!ABase) return;  // no loop to report to: no worker, keys are derived in place
  FNotify = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FNotify < 0) throw std::runtime_error("Key worker: no eventfd");
  FEvent = event_new(ABase, FNotify, EV_READ | EV_PERSIST, ReadyCallback, this);
  if (!FEvent || event_add(FEvent, nullptr) != 0) {
    if (FEvent) event_free(FEvent);
    close(FNotify);
    throw std::runtime_error("Key worker: no event");
  }
  FThread = std::thread(&TKeyWorker::Run, this);
}

TKeyWorker::~TKeyWorker() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FStop = true;
    FQueue.clear();
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
  if (FEvent) event_free(FEvent);
  if (FNotify >= 0) close(FNotify);
  FCache.clear();  // the last holders' keys go with their holders
}

TKeyWorker::TKeyRef TKeyWorker::Hold(int AAuthType, const std::string& APass) {
  if (!FEvent || !ovsnmp_ku_derivable(AAuthType, APass.c_str())) return nullptr;
  auto key = std::make_shared<TKey>(AAuthType, APass);
  auto found = FCache.find(key->Secret);
  if (found != FCache.end()) {
    key = found->second;  // the new one is wiped as it goes
  } else {
    FCache.emplace(std::string_view(key->Secret), key);
    {
      std::lock_guard<std::mutex> guard(FLock);
      FQueue.push_back(key);
    }
    FWake.notify_one();
  }
  ++key->Holds;
  return key;
}

void TKeyWorker::Release(const TKeyRef& AKey) {
  if (!AKey || --AKey->Holds > 0) return;
  AKey->Dropped = true;
  FCache.erase(std::string_view(AKey->Secret));
}

void TKeyWorker::ReadyCallback(int AFd, short, void* AArg) {
  uint64_t count;
  while (read(AFd, &count, sizeof count) > 0) {
  }
  auto* self = static_cast<TKeyWorker*>(AArg);
  self->FOnReady(self->FArg);
}

void TKeyWorker::Run() {
  for (;;) {
    TKeyRef key;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
      if (FStop) return;
      key = std::move(FQueue.front());
      FQueue.pop_front();
    }
    if (key->Dropped) continue;
    size_t len = 0;
    const bool ok = ovsnmp_derive_ku(key->AuthType, key->Pass(), key->Ku, &len) == 0;
    key->KuLen = ok ? len : 0;
    key->State.store(ok ? TKey::READY : TKey::FAILED, std::memory_order_release);
    ++FDerived;
    const uint64_t one = 1;
    (void)!write(FNotify, &one, sizeof one);
  }
}
