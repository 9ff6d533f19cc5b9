// Shared fixture of the control tests: an event base driven from the test
// thread, a control server on an ephemeral loopback port with a recording
// message callback, and frame clients that pump the loop while they wait.
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "FrameClient.h"
#include "NoFreeDescriptors.h"
#include "Pump.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Debug.h"
#include "orvctrl/EventThread.h"

namespace orvctrl {
// White-box access to the control session's private parts.
struct TSessionProbe {
  static int Crc(int init, const std::string& s) {
    return TSession::UpdateCRC16(init, const_cast<char*>(s.data()), static_cast<int>(s.size()));
  }
  static size_t Feed(TSession* s, const std::string& bytes) {
    return s->WriteHandler(const_cast<char*>(bytes.data()), bytes.size(), 1);
  }
  static size_t Capacity(TSession* s) { return s->FBufferCapacity; }
  static int Warning(TSession* s) { return s->FInactiveWarning; }
  static int State(TSession* s) { return s->FInactiveState; }
  static int SendPacket(TSession* s, const std::string& payload) {
    return s->SendPacket(const_cast<char*>(payload.data()), payload.size());
  }
  static void Handshake(TSession* s) { s->RawConnectHandler(s->Url); }
};
}  // namespace orvctrl

namespace orvtest {

struct TRecord {
  unsigned ID;
  std::string Body;
  orvctrl::TSession* Session;
};

// A control server that records what reaches its callback and, before the
// wire rule, every payload the frame parser hands over.
class TTestServer : public orvctrl::TServer {
 public:
  std::vector<TRecord> Messages;
  std::vector<std::string> Payloads;

  explicit TTestServer(event_base* ABase) : TServer(ABase, &Callback, this) {}

  // Logs the connect line as the application does.
  static void Callback(orvctrl::TCustom*, unsigned AID, void* ABuffer, size_t ASize,
                       orvctrl::TSession* ASession, void* AData) {
    auto* self = static_cast<TTestServer*>(AData);
    self->Messages.push_back({AID, std::string(static_cast<char*>(ABuffer), ASize), ASession});
    if (AID == orvctrl::MSG_SESSION_CONNECT) {
      orvctrl::TConStatus status;
      status.ParseFromArray(ABuffer, ASize);
      orvctrl::Debug(1, "* CONNECT: %s", status.url().c_str());
    }
  }

  void RemoteMessage(void* ABuffer, size_t ASize, orvctrl::TSession* ASession) override {
    Payloads.emplace_back(static_cast<char*>(ABuffer), ASize);
    TServer::RemoteMessage(ABuffer, ASize, ASession);
  }

  int Port() const {
    sockaddr_in addr;
    socklen_t len = sizeof addr;
    if (FSock == 0 || getsockname(FSock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }
  int Sock() const { return FSock; }

  std::vector<TRecord> With(unsigned AID) const {
    std::vector<TRecord> out;
    for (const TRecord& r : Messages)
      if (r.ID == AID) out.push_back(r);
    return out;
  }
  long Live() const {
    return static_cast<long>(With(orvctrl::MSG_SESSION_CONNECT).size()) -
           static_cast<long>(With(orvctrl::MSG_SESSION_DONE).size());
  }
};

class ControlTest : public ::testing::Test {
 protected:
  const orvctrl::TEventThread EventThread;  // the test's thread drives the loop
  event_base* Base = nullptr;
  TTestServer* Srv = nullptr;
  TTempDir Temp{"orvctrl-test"};
  std::string Dir = Temp.Path();

  void SetUp() override {
    Base = event_base_new();
    ASSERT_NE(Base, nullptr);
    orvtcp2::TSession::DefaultRawTimeout = -1;
    orvtcp2::TSession::Init(Base);
    orvctrl::DebugEnable = 1;
    orvctrl::DebugFilename.clear();
    Srv = new TTestServer(Base);
    orvctrl::Server = Srv;
    ASSERT_EQ(Srv->Listen(0), 0) << Srv->ErrorStr;
  }

  void TearDown() override {
    orvctrl::Server = nullptr;
    orvctrl::DebugFilename.clear();
    if (Srv) {
      Srv->Close();
      PumpUntil([&] { return Srv->Live() <= 0; }, 2000);
      delete Srv;
    }
    orvtcp2::TSession::Cleanup();
    if (Base) event_base_free(Base);
  }

  void Pump() { event_base_loop(Base, EVLOOP_NONBLOCK); }

  bool PumpUntil(const std::function<bool()>& ADone, int ATimeoutMs) {
    return orvtest::PumpUntil(Base, ADone, ATimeoutMs);
  }

  std::unique_ptr<FrameClient> NewClient() {
    auto c = std::make_unique<FrameClient>([this] { Pump(); });
    EXPECT_TRUE(c->Connect("127.0.0.1", Srv->Port()));
    return c;
  }

  // A client past its two greeting frames (connect line and status).
  std::unique_ptr<FrameClient> Greeted() {
    auto c = NewClient();
    TFrame f;
    EXPECT_TRUE(c->ReadFrame(&f, 2000));
    EXPECT_TRUE(c->ReadFrame(&f, 2000));
    return c;
  }

  // Sends the log line AMark to every client of the fixture's server and
  // reads AClient's frames up to it: the frames before it are all that the
  // loop's thread had sent AClient until then.
  std::vector<TFrame> FramesBefore(FrameClient& AClient, const std::string& AMark) {
    std::string body = AMark + std::string(1, '\0');  // a line and its NUL
    Srv->SendMessageAll(orvctrl::MSG_LOG, &body[0], body.size());
    std::vector<TFrame> before;
    EXPECT_TRUE(AClient.ReadUntil(
        [&](const TFrame& f) { return f.ID == orvctrl::MSG_LOG && f.Body == body; }, &before))
        << "the marker line '" << AMark << "' never came";
    return before;
  }

  // The session of the client whose local port is APort.
  orvctrl::TSession* SessionOf(int APort) {
    std::string url = "raw://127.0.0.1:" + std::to_string(APort);
    for (const TRecord& r : Srv->With(orvctrl::MSG_SESSION_CONNECT))
      if (r.Body == "{\"url\": \"" + url + "\"}") return r.Session;
    return nullptr;
  }
};

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

inline std::string LogBody(const std::string& text) { return text + std::string(1, '\0'); }

}  // namespace orvtest
