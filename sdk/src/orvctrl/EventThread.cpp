// The registered event thread; see EventThread.h.
#include "orvctrl/EventThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace orvctrl {

namespace {
// The registered thread; the default id while none is.
std::atomic<std::thread::id> g_EventThread{std::thread::id()};
}  // namespace

TEventThread::TEventThread() : FFound(g_EventThread.exchange(std::this_thread::get_id())) {}

TEventThread::~TEventThread() { g_EventThread = FFound; }

bool OnEventThread() {
  const std::thread::id registered = g_EventThread.load();
  return registered == std::thread::id() || registered == std::this_thread::get_id();
}

void OffEventThread(const char* AFunction) {
  // Not through the log: the log is one of the entry points checked.
  fprintf(stderr, "%s: called off the event thread\n", AFunction);
  fflush(stderr);
  abort();
}

}  // namespace orvctrl
