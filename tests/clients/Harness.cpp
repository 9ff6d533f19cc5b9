/*
 * Helpers for the misbehaving-client tests: a settling count of a process's open descriptors, a
 * socket read that runs until the peer ends it, frame splitting, a raised descriptor limit, and
 * fixtures that start the gateway, optionally with a small sanitizer quarantine.
 */
#include "Harness.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "Wait.h"

namespace clients {

int SettledFds(pid_t APid, int AWant, int ATimeoutMs) {
  int fewest = OpenFds(APid);
  // Keeps the minimum over every poll, so a descriptor opened briefly for a log line cannot hide a
  // count that already settled; the fewest seen is returned even on time-out.
  orvtest::WaitUntil([&] { return (fewest = std::min(fewest, OpenFds(APid))) <= AWant; }, ATimeoutMs);
  return fewest;
}

int ReadToEnd(int ASock, int ATimeoutMs, size_t* ABytes, std::string* AData) {
  auto end = orvtest::TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  char buf[65536];
  int how = -1;
  orvtest::WaitUntil(
      [&] {
        pollfd p{ASock, POLLIN, 0};
        // Each poll waits only for what is left of the shared deadline; a poll time-out leaves how
        // at -1.
        if (poll(&p, 1, orvtest::MsLeft(end)) <= 0) return false;
        ssize_t n = recv(ASock, buf, sizeof(buf), 0);
        if (n > 0) {
          *ABytes += size_t(n);
          if (AData) AData->append(buf, size_t(n));
          return false;
        }
        how = n == 0 ? 0 : errno;  // the peer's FIN, or its reset
        return true;
      },
      ATimeoutMs, std::chrono::microseconds(0));
  return how;
}

bool TakeFrames(std::string& AIn, std::vector<orvtest::TFrame>& AFrames) {
  for (;;) {
    orvtest::TFrame f;
    long used = orvtest::DecodeFrame(AIn, &f);
    // Negative means a broken frame and zero an incomplete one; the unread rest stays in AIn.
    if (used < 0) return false;
    if (used == 0) return true;
    AFrames.push_back(f);
    AIn.erase(0, size_t(used));
  }
}

void RaiseFdLimit(unsigned long AWant) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= AWant) return;
  limit.rlim_cur = std::min<rlim_t>(AWant, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

void ClientsTest::SetUp() {
  E2E_ENTER_NAMESPACE();
  ASSERT_TRUE(G.StartService()) << G.RunnerOutput();
}

void ClientsTest::Connect(e2e::TClient& AClient) {
  ASSERT_TRUE(AClient.Connect());
  ASSERT_EQ(AClient.Next().ID, 0);  // its own CONNECT line
  ASSERT_EQ(AClient.Next().ID, 4);  // its session status
}

void ClientsTest::Subscribe(e2e::TClient& AClient, const std::string& ACommunity) {
  ASSERT_TRUE(AClient.Command(R"({"cmd": 5, "user": [{"community": ")" + ACommunity + R"("}]})"));
  ASSERT_TRUE(AClient.WaitLog("OrvCTRL session '" + Url(AClient) + "' assigned to SNMP community '" +
                              ACommunity + "'"));
}

void SmallQuarantineTest::SetUp() {
  const char* old = getenv("ASAN_OPTIONS");
  FOldAsan = old ? old : "";
  FHadAsan = old != nullptr;
  // An existing value "a=1" becomes "a=1:quarantine_size_mb=1"; set before ClientsTest::SetUp so
  // the started gateway inherits it.
  setenv("ASAN_OPTIONS", (FOldAsan + (FOldAsan.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
  ClientsTest::SetUp();
}

void SmallQuarantineTest::TearDown() {
  // Restores the variable exactly, including its absence.
  if (FHadAsan)
    setenv("ASAN_OPTIONS", FOldAsan.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

}  // namespace clients
