// The control session's life: construction, hand-shake, end report, tear-down.
#include <event2/event.h>

#include <cstdlib>
#include <string>

#include "orvctrl/Control/Session.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Wipe.h"

namespace orvctrl {

std::string SwVer = "0.0.0";
int SwID = 0;

namespace {
const size_t kBufferSize = 1024;
// A read event routes a burst of traps to every session at once, each with
// its log lines for every client: the queue sends on the way, 64 kB at a
// time, rather than grow a buffer past the heap's reach for every session.
const size_t kSendEarlyAt = 64 * 1024;

// Writes a status message; every required field is set by the callers.
std::string Text(orvpersist::TRootObject& AMessage) {
  std::string text;
  AMessage.SerializeToString(&text, false);
  return text;
}
}  // namespace

TSession::TSession(int ASock, const std::string& AUrl, TCustom* AOwner)
    : orvtcp2::TSession(ASock, 0, AUrl) {
  InitVars(AOwner);
  SessionID = std::to_string(rand());
}

TSession::TSession(const std::string& AUrl, TCustom* AOwner) : orvtcp2::TSession(AUrl, 0) {
  InitVars(AOwner);
  if (Verbose)
    Debug(3, "[V] %s:%d: orvctrl::TSession::%s(): CREATE SESSION(%d): %s", __FILE__, __LINE__,
          "TSession", FInstanceCount, AUrl.c_str());
}

void TSession::InitVars(TCustom* AOwner) {
  Owner = AOwner;
  Owner->AddSession(this);
  User = "";
  AuthReady = false;
  AuthRegistered = false;
  Role = 0;
  FInactiveTimer = nullptr;
  FInactiveState = 0;
  FInactiveTimeout = 0;
  FInactiveWarning = 0;
  FInactiveWarningCallback = nullptr;
  FBuffer = static_cast<unsigned char*>(malloc(kBufferSize));
  FBufferCapacity = FBuffer ? kBufferSize : 0;  // the parser grows it at the first frame
  FBufferLen = 0;
  FHeaderLen = 0;
  FLen = 0;
  FCRC = 0;
  FDead = false;
  FHolds = 0;
  FResumeEvent = FBase ? event_new(FBase, -1, 0, ResumeCallback, this) : nullptr;
  FSendEarlyAt = kSendEarlyAt;
}

TSession::~TSession() {
  FreeInactiveTimer();
  if (FResumeEvent) event_free(FResumeEvent);
  Owner->RemoveSession(this);
  explicit_bzero(FBuffer, FBufferCapacity);  // a frame cut short
  Wipe(FHeldBytes);
  free(FBuffer);
  FBuffer = nullptr;
  if (Verbose)
    Debug(3, "[V] %s:%d: orvctrl::TSession::%s(): DELETE SESSION(%d)", __FILE__, __LINE__,
          "~TSession", FInstanceCount);
}

void TSession::Hold() {
  if (!FResumeEvent) return;  // without a loop nothing could resume it
  if (FHolds++ == 0) {
    event_del(FResumeEvent);  // a resume still due waits for the next Release
    PauseRead(true);
  }
}

void TSession::Release() {
  if (FHolds == 0 || --FHolds > 0) return;
  event_active(FResumeEvent, EV_TIMEOUT, 1);
}

void TSession::ResumeCallback(int fd, short kind, void* userp) {
  TSession* self = static_cast<TSession*>(userp);
  if (self->FHolds > 0) return;
  std::string bytes;
  bytes.swap(self->FHeldBytes);
  if (!bytes.empty()) self->WriteHandler(&bytes[0], bytes.size(), 1);
  Wipe(bytes);
  if (self->FHolds == 0) self->PauseRead(false);
}

void TSession::RawConnectHandler(const std::string& AUrl) {
  TConStatus connect;
  connect.set_url(AUrl);
  std::string text = Text(connect);
  Owner->LocalMessage(MSG_SESSION_CONNECT, &text[0], text.size(), this);

  TSessionStatus status;
  status.set_sw_ver(SwVer);
  status.set_sw_id(SwID);
  status.set_session_id(SessionID);
  std::string body = Text(status);
  THeader head;
  head.ID = MSG_SESSION_STATUS;
  head.Size = static_cast<uint16_t>(body.size());
  SendMessageA(&head, &body[0], body.size());
}

void TSession::DoneHandler(const std::string& AUrl, int ARes) {
  TConStatus done;
  done.set_url(AUrl);
  done.set_err_str(FErrorStr);
  done.set_res(ARes);
  std::string text = Text(done);
  Owner->LocalMessage(MSG_SESSION_DONE, &text[0], text.size(), this);
}

TPlainSession::TPlainSession(int ASock, const std::string& AUrl, TCustom* AOwner)
    : TSession(ASock, AUrl, AOwner) {
  if (Verbose)
    Debug(3, "[V] %s:%d: orvctrl::TPlainSession::%s(): CREATE SESSION(%d): %s", __FILE__,
          __LINE__, "TPlainSession", FInstanceCount, AUrl.c_str());
  RawConnectHandler(AUrl);
}

TPlainSession::~TPlainSession() {}

}  // namespace orvctrl
