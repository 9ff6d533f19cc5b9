// Shared pieces of the session-layer tests: a real event base, loopback
// sockets on ephemeral ports and a session that records what the layer
// tells it (the record outlives the session, which deletes itself).
#pragma once

#include <event2/event.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Pump.h"
#include "orvctrl/EventThread.h"
#include "orvctrl/Session2/Session2.h"
#include "platform/winsock.h"

namespace orvtest {

// What one session saw.
struct TRecord {
  std::string Received;    // bytes handed to WriteHandler, in order
  int Connects = 0;        // RawConnectHandler calls
  std::string ConnectUrl;
  int Dones = 0;           // DoneHandler calls
  std::string DoneUrl;
  int DoneRes = 999;
  std::string DoneText;
  int CloseCalls = 0;      // Close() calls
  bool Deleted = false;
  std::function<void(orvtcp2::TSession*)> OnData;  // runs inside WriteHandler
};

class TProbe : public orvtcp2::TSession {
 public:
  TProbe(std::shared_ptr<TRecord> ARecord, int ASock, int ATimeout, const std::string& AUrl)
      : orvtcp2::TSession(ASock, ATimeout, AUrl), Record(std::move(ARecord)) {}
  TProbe(std::shared_ptr<TRecord> ARecord, const std::string& AUrl, int ATimeout)
      : orvtcp2::TSession(AUrl, ATimeout), Record(std::move(ARecord)) {}
  ~TProbe() override { Record->Deleted = true; }

  size_t WriteHandler(void* data, size_t size, size_t nmemb) override {
    Record->Received.append(static_cast<char*>(data), size * nmemb);
    if (Record->OnData) Record->OnData(this);
    return nmemb;
  }
  void DoneHandler(const std::string& AUrl, int ARes) override {
    Record->Dones++;
    Record->DoneUrl = AUrl;
    Record->DoneRes = ARes;
    Record->DoneText = FErrorStr;
  }
  void RawConnectHandler(const std::string& AUrl) override {
    Record->Connects++;
    Record->ConnectUrl = AUrl;
  }
  void Close() override {
    Record->CloseCalls++;
    orvtcp2::TSession::Close();
  }
  using orvtcp2::TSession::Close;

  static int Live() { return FInstanceCount; }
  int Sock() const { return FSock; }

  std::shared_ptr<TRecord> Record;
};

// A blocking IPv4 listener on 127.0.0.1 and an ephemeral port.
class TListener {
 public:
  explicit TListener(int ABacklog = 16) {
    Sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    EXPECT_EQ(0, bind(Sock, reinterpret_cast<sockaddr*>(&a), sizeof(a)));
    EXPECT_EQ(0, listen(Sock, ABacklog));
    socklen_t l = sizeof(a);
    getsockname(Sock, reinterpret_cast<sockaddr*>(&a), &l);
    Port = ntohs(a.sin_port);
  }
  ~TListener() { close(Sock); }
  int Accept() { return accept(Sock, nullptr, nullptr); }
  std::string Url() const { return "raw://127.0.0.1:" + std::to_string(Port); }

  static sockaddr_in Loopback(int APort) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(APort));
    return a;
  }
  // A blocking client socket connected to APort on loopback, or -1.
  static int Dial(int APort) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(APort);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      close(s);
      return -1;
    }
    return s;
  }
  // A port that nothing listens on (bound once, then closed).
  static int FreePort() {
    TListener l;
    return l.Port;
  }

  int Sock = -1;
  int Port = 0;
};

// A connected pair on loopback: Client is ours, Server goes to a session.
struct TPair {
  TPair() {
    TListener l;
    Client = TListener::Dial(l.Port);
    Server = l.Accept();
  }
  int Client = -1;
  int Server = -1;
};

class TLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = {orvtcp2::TSession::DefaultRawTimeout, orvtcp2::TSession::DefaultConnectTimeout};
    FSavedQueue = orvtcp2::TSession::MaxSendQueue;
    Base = event_base_new();
    ASSERT_NE(nullptr, Base);
    orvtcp2::TSession::Init(Base, nullptr);
  }
  void TearDown() override {
    Run(50);
    orvtcp2::TSession::FDnsBase = nullptr;
    orvtcp2::TSession::Cleanup();
    event_base_free(Base);
    orvtcp2::TSession::DefaultRawTimeout = FSaved.first;
    orvtcp2::TSession::DefaultConnectTimeout = FSaved.second;
    orvtcp2::TSession::MaxSendQueue = FSavedQueue;
  }
  // Runs the loop until APred holds or AMillis have passed; returns APred().
  bool RunUntil(const std::function<bool()>& APred, int AMillis = 5000) {
    return orvtest::PumpUntil(Base, APred, AMillis, std::chrono::microseconds(200));
  }
  void Run(int AMillis) {
    RunUntil([] { return false; }, AMillis);
  }
  // Runs the loop once: every callback already due (an activated event, a
  // socket ready) has run when it returns. A check that something did not
  // happen follows it instead of a wait.
  void RunOnce() { event_base_loop(Base, EVLOOP_ONCE | EVLOOP_NONBLOCK); }
  // Waits until AFd shows AEvents (what was sent to it has arrived), then
  // runs the loop once.
  void RunOnceReady(int AFd, short AEvents) {
    pollfd ready = {AFd, AEvents, 0};
    EXPECT_TRUE(orvtest::WaitUntil([&] { return poll(&ready, 1, 0) == 1; }, 10000));
    RunOnce();
  }

  const orvctrl::TEventThread EventThread;  // the test's thread drives the loop
  event_base* Base = nullptr;

 private:
  std::pair<int, int> FSaved;
  size_t FSavedQueue = 0;
};

}  // namespace orvtest
