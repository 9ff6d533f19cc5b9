/*
 * Both message entry points of TCustom end in the one stored callback, passed the user data given
 * at construction.
 */
#include "orvctrl/Control/Custom.h"

#include <cstring>

namespace orvctrl {

TCustom::TCustom(event_base* ABase, TMessageCallback ACallback, void* AData)
    : FMessageCallback(ACallback), FMessageData(AData), FBase(ABase), FSock(0) {}

TCustom::~TCustom() {}

void TCustom::RemoteMessage(void* ABuffer, size_t ASize, TSession* ASession) {
  if (ASize < sizeof(THeader)) return;
  THeader head;
  // Copied rather than cast, so the head may sit unaligned in the buffer.
  memcpy(&head, ABuffer, sizeof head);
  // Bytes past Size are ignored; a 10-byte payload with Size 4 passes a 4-byte body.
  if (head.Size > ASize - sizeof(THeader)) return;
  if (FMessageCallback)
    FMessageCallback(this, head.ID, static_cast<unsigned char*>(ABuffer) + sizeof(THeader),
                     head.Size, ASession, FMessageData);
}

void TCustom::LocalMessage(unsigned AID, void* ABuffer, size_t ASize, TSession* ASession) {
  if (FMessageCallback) FMessageCallback(this, AID, ABuffer, ASize, ASession, FMessageData);
}

}  // namespace orvctrl
