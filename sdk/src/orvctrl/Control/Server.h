// The control server: accepts control clients on TCP, keeps the set of live
// sessions, sends control messages to one, all or all but one of them, and
// hands every message a session receives or raises to the message callback.
#pragma once

#include <cstddef>
#include <set>
#include <string>

#include "orvctrl/Control/Custom.h"
#include "orvctrl/Control/Session.h"

struct event;

namespace orvctrl {

class TServer : public TCustom {
 public:
  char ErrorStr[256];  // text of the last socket error fetched by GetLastError

  // Logs "Creating OrvCTRL TCP server..."; not listening yet.
  TServer(event_base* ABase, TMessageCallback ACallback, void* AData);
  // Forgets the sessions; neither closes them nor stops listening.
  ~TServer() override;

  // Listens on every IPv4 address at APort (platform/listener.h): 0, or the
  // negated socket error (-ENOMEM when the accept event cannot be made;
  // ErrorStr holds its text, no socket kept).
  int Listen(int APort);
  // Stops listening and requests every session's close.
  void Close();
  int IsActive();  // 1 while listening

  // Payload = THeader{AID, ASize} + body.
  int SendMessageAll(unsigned AID, void* ABuffer, size_t ASize);  // always 0
  // -1 without touching ASession when it is not a live session of this server.
  int SendMessageTo(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession);
  int SendMessageExcept(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession);  // 0
  // Queues a frame built once for several sessions on ASession, as
  // SendMessageTo does: -1 without touching ASession when it is not live.
  int SendFrameTo(const TOutFrame& AFrame, TSession* ASession);

  // First session (set order) with AuthReady and Role == ARole, else null.
  TSession* FindAuthSession(int ARole);
  // Stores the time-out and applies it to every session without AuthRegistered.
  void SetInactiveTimeout(int ATimeoutSec, TSession::TInactiveWarningCallback AWarningCallback);
  void SetInactiveTimeout(int ATimeoutSec);

  void AddSession(TSession* ASession) override;
  void RemoveSession(TSession* ASession) override;

 protected:
  // Creates a TPlainSession and applies the inactivity time-out to it.
  virtual void CreateSession(int ASock, const std::string& AUrl, TCustom* AOwner);
  // The last socket error; its text goes to ErrorStr.
  int GetLastError();

  int FInactiveTimeout;  // given to every new session; 0 = none
  TSession::TInactiveWarningCallback FInactiveWarningCallback;

 private:
  static void AcceptCallback(int fd, short kind, void* userp);
  // Accepts every waiting connection, at most a bounded number per event;
  // a failed accept logs "ERROR on accept: <text>", and when it lacked
  // descriptors or memory listening pauses for a second.
  void AcceptWrapper(int fd, short kind);
  // One accepted connection to CreateSession; false once the server is closed.
  static bool AcceptOne(int ASock, const char* AAddr, unsigned APort, void* AServer);

  event* FAcceptEvent;
  // One-shot timer that re-arms FAcceptEvent after a pause taken when an
  // accept ran out of descriptors or memory; owned, made with FAcceptEvent.
  event* FAcceptResume;
  std::set<TSession*> FSessions;  // live sessions, not owned
};

// The one control server; null until start-up creates it.
extern TServer* Server;

}  // namespace orvctrl
