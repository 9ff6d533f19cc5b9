// Control messages and the control endpoint.
//
// Every control message is a payload: THeader (message id and body size,
// little-endian) followed by the body. TCustom owns the one message callback
// and turns every payload a session receives, and every notice a session
// raises itself, into a call of that callback.
#pragma once

#include <cstddef>
#include <cstdint>

struct event_base;

namespace orvctrl {

class TSession;

// Control message ids.
enum TMessageID {
  MSG_LOG = 0,              // a log line: text and its NUL
  MSG_SESSION_CONNECT = 1,  // TConStatus, raised by a session when it connects
  MSG_SESSION_DONE = 2,     // TConStatus, raised by a session when it ends
  MSG_COMMAND = 3,          // a JSON command, reply or decoded trap
  MSG_SESSION_STATUS = 4,   // TSessionStatus, sent to the peer on connect
};

// Head of every payload, exactly as on the wire (little-endian host).
#pragma pack(push, 1)
struct THeader {
  uint16_t ID;
  uint16_t Size;
};
#pragma pack(pop)
static_assert(sizeof(THeader) == 4, "THeader is the 4-byte wire head");

// The owner of control sessions; the control server is one.
class TCustom {
 public:
  // (sender, message id, body, body size, session, user data). The body is
  // valid only during the call.
  typedef void (*TMessageCallback)(TCustom* ASender, unsigned AID, void* ABuffer, size_t ASize,
                                   TSession* ASession, void* AData);

  TMessageCallback FMessageCallback;  // may be null: messages are dropped

  TCustom(event_base* ABase, TMessageCallback ACallback, void* AData);
  virtual ~TCustom();
  virtual void AddSession(TSession* ASession) = 0;
  virtual void RemoveSession(TSession* ASession) = 0;
  // A payload received on the wire; drops one shorter than its head or whose
  // Size exceeds the bytes that follow the head.
  virtual void RemoteMessage(void* ABuffer, size_t ASize, TSession* ASession);
  // A notice raised by a session itself (connect, done).
  virtual void LocalMessage(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession);

 protected:
  void* FMessageData;   // user data for the callback; not owned
  event_base* FBase;    // the event base; not owned
  int FSock;            // listening socket; 0 while not listening
};

}  // namespace orvctrl
