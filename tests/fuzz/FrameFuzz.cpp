// The control session's frame parser on arbitrary bytes: the input (after a
// four-byte seed for the cut points) is fed to a real control session's
// WriteHandler in random chunks. The payloads that reach the session's owner,
// and the point where the session gives up on a broken stream, must be those
// an independent decoder finds in the same bytes, however they are cut.
#include <event2/event.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "Frame.h"
#include "FuzzCommon.h"
#include "orvctrl/Control/Custom.h"
#include "orvctrl/Control/Session.h"
#include "orvctrl/Session2/Session2.h"

namespace orvctrl {
struct TSessionProbe {
  static size_t Feed(TSession* ASession, const uint8_t* AData, size_t ALen) {
    return ASession->WriteHandler(const_cast<uint8_t*>(AData), ALen, 1);
  }
};
}  // namespace orvctrl

namespace {

// The session's owner: keeps the live sessions and every payload and body.
class TOwner : public orvctrl::TCustom {
 public:
  std::set<orvctrl::TSession*> Live;
  std::vector<std::string> Payloads;
  size_t Bodies = 0;

  explicit TOwner(event_base* ABase) : TCustom(ABase, &Callback, this) {}
  void AddSession(orvctrl::TSession* ASession) override { Live.insert(ASession); }
  void RemoveSession(orvctrl::TSession* ASession) override { Live.erase(ASession); }
  void RemoteMessage(void* ABuffer, size_t ASize, orvctrl::TSession* ASession) override {
    Payloads.emplace_back(static_cast<char*>(ABuffer), ASize);
    TCustom::RemoteMessage(ABuffer, ASize, ASession);
  }

 private:
  // The body must lie inside its payload: the wire rule drops the rest.
  static void Callback(orvctrl::TCustom*, unsigned AID, void* ABuffer, size_t ASize,
                       orvctrl::TSession*, void* AData) {
    auto* self = static_cast<TOwner*>(AData);
    if (AID == orvctrl::MSG_SESSION_CONNECT || AID == orvctrl::MSG_SESSION_DONE) return;
    FUZZ_CHECK(!self->Payloads.empty());
    const std::string& payload = self->Payloads.back();
    FUZZ_CHECK(ASize + sizeof(orvctrl::THeader) <= payload.size());
    FUZZ_CHECK(std::memcmp(ABuffer, payload.data() + sizeof(orvctrl::THeader), ASize) == 0);
    ++self->Bodies;
  }
};

event_base* Base() {
  static event_base* base = [] {
    event_base* b = event_base_new();
    FUZZ_CHECK(b != nullptr);
    orvtcp2::TSession::DefaultRawTimeout = -1;  // no read time-out
    orvtcp2::TSession::Init(b);
    return b;
  }();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 4) return 0;
  uint32_t seed;
  std::memcpy(&seed, AData, 4);
  orvfuzz::TRandom random(seed);
  const uint8_t* stream = AData + 4;
  const size_t len = ASize - 4;
  const orvtest::TFrames expect = orvtest::DecodeFrames(stream, len);

  int fds[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  TOwner owner(Base());
  auto* session = new orvctrl::TPlainSession(fds[0], "raw://127.0.0.1:1242", &owner);
  FUZZ_CHECK(owner.Live.count(session) == 1);

  // Mostly small chunks, now and then a large one, so cuts fall everywhere.
  size_t fed = 0;
  while (fed < len) {
    uint32_t r = random.Next();
    size_t chunk = (r & 0x300) ? 1 + r % 8 : 1 + r % 512;
    if (chunk > len - fed) chunk = len - fed;
    size_t res = orvctrl::TSessionProbe::Feed(session, stream + fed, chunk);
    const bool broken = expect.ErrorAt < fed + chunk;
    FUZZ_CHECK(res == (broken ? 0 : chunk));
    fed += chunk;
  }
  FUZZ_CHECK(owner.Payloads == expect.Payloads);
  size_t bodies = 0;
  for (const std::string& p : expect.Payloads) {
    if (p.size() < 4) continue;
    size_t size = static_cast<uint8_t>(p[2]) | static_cast<uint8_t>(p[3]) << 8;
    if (size <= p.size() - 4) ++bodies;
  }
  FUZZ_CHECK(owner.Bodies == bodies);

  // A broken stream has asked for the close already; end a sound one too. The
  // layer deletes the session once its end has been reported.
  if (expect.ErrorAt == SIZE_MAX) session->Close();
  for (int i = 0; i < 100 && !owner.Live.empty(); ++i) event_base_loop(Base(), EVLOOP_NONBLOCK);
  FUZZ_CHECK(owner.Live.empty());
  close(fds[1]);
  return 0;
}
