// The application's control-message callback: the one place where the control
// server hands the gateway what its clients send and what their sessions report.
#pragma once

#include <cstddef>

namespace orvctrl {
class TCustom;
class TSession;
}  // namespace orvctrl

// Matches orvctrl::TCustom::TMessageCallback. AData is the trap engine (TSnmp*).
// Ids: 0 a client's log text, 1 session connected, 2 session ended (drops its
// subscriptions), 3 a JSON command, 4 a session status; ids above 4 are ignored.
void MessageCallback(orvctrl::TCustom* ASender, unsigned AID, void* ABuffer, size_t ASize,
                     orvctrl::TSession* ASession, void* AData);
