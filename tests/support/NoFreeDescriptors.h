// Runs a step of a test with no descriptor left to the process.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace orvtest {

// Lowers the descriptor limit to the lowest free descriptor, so that the
// next open, socket or accept fails with EMFILE, until Restore() or the end
// of the scope puts the limit back.
class TNoFreeDescriptors {
 public:
  TNoFreeDescriptors() {
    if (getrlimit(RLIMIT_NOFILE, &FSaved) != 0) return;
    const int lowest = dup(0);  // the descriptor the next open would get
    if (lowest < 0) return;
    close(lowest);
    rlimit tight = FSaved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    FLowered = setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~TNoFreeDescriptors() { Restore(); }
  TNoFreeDescriptors(const TNoFreeDescriptors&) = delete;
  TNoFreeDescriptors& operator=(const TNoFreeDescriptors&) = delete;

  bool Lowered() const { return FLowered; }
  // True when the limit is back (or was never lowered).
  bool Restore() {
    if (FLowered) FLowered = setrlimit(RLIMIT_NOFILE, &FSaved) != 0;
    return !FLowered;
  }

 private:
  rlimit FSaved = {};
  bool FLowered = false;
};

}  // namespace orvtest
