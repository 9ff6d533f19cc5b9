// The application's control-message callback. A session's own notices (ids 1
// and 2) and the same ids sent by a client take one road: nothing tells them
// apart here.
#include "MessageCallback.h"

#include <cstring>
#include <string>

#include "Snmp.h"
#include "SnmpMibCheck.h"
#include "SnmpUserQueue.h"
#include "orvctrl/Control/Custom.h"
#include "orvctrl/Control/Session.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Utils.h"
#include "share/Control/Commands.h"

void MessageCallback(orvctrl::TCustom* ASender, unsigned AID, void* ABuffer, size_t ASize,
                     orvctrl::TSession* ASession, void* AData) {
  if (AID > orvctrl::MSG_SESSION_STATUS) return;
  TSnmp* snmp = static_cast<TSnmp*>(AData);

  switch (AID) {
    case orvctrl::MSG_LOG: {
      // Outside text: bounded by the body, cut at its first NUL, never a format.
      const char* text = static_cast<const char*>(ABuffer);
      size_t len = text ? strnlen(text, ASize) : 0;
      orvctrl::Debug(1, "%s", std::string(text ? text : "", len).c_str());
      break;
    }
    case orvctrl::MSG_SESSION_CONNECT: {
      orvctrl::TConStatus status;
      status.ParseFromArray(ABuffer, ASize);
      orvctrl::Debug(1, "* CONNECT: %s", status.url().c_str());
      break;
    }
    case orvctrl::MSG_SESSION_DONE: {
      orvctrl::TConStatus status;
      status.ParseFromArray(ABuffer, ASize);
      std::string err = status.err_str();
      int res = status.res();
      std::string url = status.url();
      snmp->MibChecks().Forget(ASession);  // its MIB files are not loaded after it
      // The line and the unsubscribing wait behind earlier subscription changes.
      snmp->UserQueue().End(ASession,
                            orvctrl::SPRINTF("* DONE: %s => (%d) %s", url.c_str(), res, err.c_str()));
      break;
    }
    case orvctrl::MSG_COMMAND: {
      orvsnmp::TCommand command;
      command.ParseFromArray(ABuffer, ASize);
      snmp->CommandProcess(ASender, &command, ASession);
      break;
    }
    case orvctrl::MSG_SESSION_STATUS: {
      orvctrl::TSessionStatus status;
      status.ParseFromArray(ABuffer, ASize);
      orvctrl::Debug(1, "*** MSG_SESSION_STATUS '%s'", status.sw_ver().c_str());
      break;
    }
  }
}
