// The control session: one end of a control-protocol connection.
//
// A TCP session of the session layer that cuts CRC-checked frames out of its
// byte stream, hands each payload to its owner, runs the connect hand-shake
// (CONNECT notice to the owner, then the status message to the peer), reports
// its end to the owner and carries an optional inactivity timer.
//
// Frame: 0x23, payload length (uint16 LE), 0, payload, CRC-16/XMODEM (LE) over
// all bytes before it.
#pragma once

#include <cstddef>
#include <string>

#include "orvctrl/Control/Custom.h"
#include "orvctrl/Control/Status.h"
#include "orvctrl/Session2/Session2.h"

struct event;

namespace orvctrl {

extern std::string SwVer;  // "0.0.0"
extern int SwID;           // 0

class TServer;

// A frame built once, in one buffer, to be queued on any number of
// sessions: every session gets the same bytes, their CRC computed once.
class TOutFrame {
 public:
  // The frame of the payload THeader{AID, ASize} (the low 16 bits of each)
  // followed by the ASize body bytes at ABody.
  TOutFrame(unsigned AID, const void* ABody, size_t ASize);
  // False for a payload over 65535 bytes: its length does not fit the head.
  bool Valid() const { return !FBytes.empty(); }
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

class TSession : public orvtcp2::TSession {
  friend class TServer;          // the server's send operations use SendPayload, SendFrame
  friend struct TSessionProbe;  // tests reach the internals through it

 public:
  // (session, stage 2 or 3, seconds)
  typedef void (*TInactiveWarningCallback)(TSession* ASession, int AStage, int ASeconds);

  TCustom* Owner;       // receives notices and messages; not owned, never null
  std::string User;     // unused
  bool AuthReady;       // never set; FindAuthSession looks for it
  bool AuthRegistered;  // never set; SetInactiveTimeout skips sessions that have it
  std::string SessionID;  // decimal rand() for an accepted session, else empty
  int Role;             // 0

  // Session of an accepted socket; registers with AOwner (not null).
  TSession(int ASock, const std::string& AUrl, TCustom* AOwner);
  // Session of an outgoing connection to AUrl.
  TSession(const std::string& AUrl, TCustom* AOwner);
  ~TSession() override;

  // Inactivity: warn at T - W, final notice at T, close at T + 3 seconds
  // after the last good frame (W = 120 when T > 299, else T / 3). T <= 0: off.
  virtual void SetInactiveTimeout(int ATimeoutSec, TInactiveWarningCallback AWarningCallback);
  virtual void SetInactiveTimeout(int ATimeoutSec);

  // Holds the messages the client sends: none reaches the owner until as
  // many Release calls as Hold calls have come. The message under way
  // completes; the bytes after it wait in the session, and reading pauses,
  // so a client that sends on fills its TCP window. Sends, closes and the
  // end report go on meanwhile. Release lets the waiting messages through
  // in a later callback, in order, before anything new is read.
  void Hold();
  void Release();
  bool Held() const { return FHolds > 0; }

  // Frames AHeader and the ASize body bytes at Buffer into one payload and
  // sends it. The caller has set AHeader->ID and AHeader->Size.
  template <class T>
  int SendMessageA(T* AHeader, void* Buffer, size_t ASize);

 protected:
  // The frame parser: returns size * nmemb, or 0 when a framing or CRC error
  // ended the session (the rest of the chunk is dropped).
  size_t WriteHandler(void* data, size_t size, size_t nmemb) override;
  // End report: MSG_SESSION_DONE with url, err_str and res to the owner.
  void DoneHandler(const std::string& AUrl, int ARes) override;
  // Hand-shake: MSG_SESSION_CONNECT to the owner, then MSG_SESSION_STATUS out.
  void RawConnectHandler(const std::string& AUrl) override;

 private:
  virtual void InactiveWrapper(int fd, short kind);
  virtual void FreeInactiveTimer();
  virtual void ResetInactiveTimer();

 protected:
  // Frames one payload and sends it; -1 (nothing sent) for a payload longer
  // than 65535 bytes, else SendBuffer's result.
  virtual int SendPacket(void* ABuffer, size_t ASize);
  // Frames the payload AHead (none when null) + the ASize bytes at ABody
  // straight into the send queue; results as SendPacket's.
  int SendPayload(const THeader* AHead, const void* ABody, size_t ASize);
  // Queues a frame built once; results as SendPacket's.
  int SendFrame(const TOutFrame& AFrame);

 private:
  void InitVars(TCustom* AOwner);
  // Parses the bytes held back, then reads again unless held once more.
  static void ResumeCallback(int fd, short kind, void* userp);
  static int UpdateCRC16(int init, char* ptr, int count);
  static void InactiveCallback(int fd, short kind, void* userp);

  // receive state of the frame parser
  unsigned char FHeader[4];
  unsigned char* FBuffer;
  size_t FBufferCapacity;
  size_t FBufferLen;
  size_t FHeaderLen;
  size_t FLen;
  int FCRC;
  bool FDead;  // a framing error ended the stream; later bytes are dropped

  // hold
  int FHolds;               // Hold calls not yet released
  std::string FHeldBytes;   // received bytes not yet parsed, while held
  event* FResumeEvent;      // runs ResumeCallback after the last Release

  // inactivity timer
  event* FInactiveTimer;
  int FInactiveState;  // 0 off, 1 before warning, 2 warned, 3 final notice given
  int FInactiveTimeout;
  int FInactiveWarning;
  TInactiveWarningCallback FInactiveWarningCallback;
};

// The session the control server creates for every accepted connection.
class TPlainSession : public TSession {
 public:
  // Registers with AOwner and runs the hand-shake before returning.
  TPlainSession(int ASock, const std::string& AUrl, TCustom* AOwner);
  ~TPlainSession() override;
};

template <>
inline int TSession::SendMessageA<THeader>(THeader* AHeader, void* Buffer, size_t ASize) {
  return SendPayload(AHeader, Buffer, ASize);
}

}  // namespace orvctrl
