// Client commands on the trap engine: the dispatch by "cmd", the two option
// commands (the only ones that answer) and the subscription commands.
#include "Snmp.h"

#include <string>

#include "orvctrl/Control/Custom.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Persist/PersistText.h"
#include "share/Control/Commands.h"

void TSnmp::CommandProcess(orvctrl::TCustom* ASender, orvsnmp::TCommand* ACommand,
                           orvctrl::TSession* ASession) {
  switch (ACommand->cmd()) {
    case orvsnmp::CMD_START:
      Start(-1);
      break;
    case orvsnmp::CMD_STOP:
      Stop();
      break;
    case orvsnmp::CMD_ADD_USERS:
      AddUsers(ACommand, ASession);
      break;
    case orvsnmp::CMD_REMOVE_USERS:
      RemoveUsers(ACommand, ASession);
      break;
    case orvsnmp::CMD_GET_OPTIONS:
      GetOptions(ACommand, ASession);
      break;
    case orvsnmp::CMD_SET_OPTIONS:
      SetOptions(ACommand, ASession);
      break;
    case orvsnmp::CMD_ADD_MIB:
      AddMIB(ACommand, ASession);
      break;
    case orvsnmp::CMD_ADD_VMIB:
      AddVMIB(ACommand, ASession);
      break;
    default:  // 0 (no "cmd"), 1, 2, 6, 11 and anything outside the table
      break;
  }
}

namespace {

// The options reply ("cmd" 8 or 9) to one session.
void SendOptions(int ACode, orvctrl::TSession* ASession) {
  orvsnmp::TCommand reply;
  reply.set_cmd(ACode);
  reply.add_options()->set_debug(orvctrl::DebugEnable);
  std::string text;
  reply.SerializeToString(&text, false);  // always passes: "cmd" is set
  if (orvctrl::Server)
    orvctrl::Server->SendMessageTo(orvctrl::MSG_COMMAND, (void*)text.data(), text.size(), ASession);
}

}  // namespace

void TSnmp::GetOptions(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  SendOptions(orvsnmp::CMD_GET_OPTIONS, ASession);
}

void TSnmp::SetOptions(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  orvsnmp::TOptions* options = ACommand->options();
  if (!options) return;  // nothing changed, nothing answered
  if (options->has_debug()) orvctrl::DebugEnable = options->debug() != 0 ? 1 : 0;
  SendOptions(orvsnmp::CMD_SET_OPTIONS, ASession);
}

namespace {

// The texts of one "user" element as they are meant outside JSON, where
// the message keeps them in their escaped form.
struct TUserTexts {
  std::string Community, Name, MAC, AuthPass, PrivPass;

  // Decodes the element's texts, the pass phrases only when AWithPasses.
  // A text that does not decode refuses the entry: one error line names it
  // as it was sent (never by a pass phrase), and the result is false.
  bool Read(const orvsnmp::TUser* AUser, bool AWithPasses, const char* AAction) {
    if (AUser->has_community()) {
      if (orvpersist::UnescapeText(AUser->community(), Community)) return true;
      orvctrl::Debug(2, "ERROR: SNMP community '%s' could not %s (Invalid escape)",
                     AUser->community().c_str(), AAction);
      return false;
    }
    if (orvpersist::UnescapeText(AUser->name(), Name) &&
        orvpersist::UnescapeText(AUser->mac(), MAC) &&
        (!AWithPasses || (orvpersist::UnescapeText(AUser->auth_pass(), AuthPass) &&
                          orvpersist::UnescapeText(AUser->priv_pass(), PrivPass))))
      return true;
    orvctrl::Debug(2, "ERROR: SNMP user '%s:%s' could not %s (Invalid escape)",
                   AUser->name().c_str(), AUser->mac().c_str(), AAction);
    return false;
  }
};

}  // namespace

void TSnmp::AddUsers(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  for (int i = 0; i < ACommand->user_size(); i++) {
    orvsnmp::TUser* user = ACommand->user(i);
    TUserTexts texts;
    if (!user || !texts.Read(user, true, "create")) continue;
    if (user->has_community())
      Users.Add(ASession, texts.Community);
    else
      Users.Add(ASession, texts.Name, texts.MAC, user->auth_type(), texts.AuthPass,
                user->priv_type(), texts.PrivPass);
  }
}

void TSnmp::RemoveUsers(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  for (int i = 0; i < ACommand->user_size(); i++) {
    orvsnmp::TUser* user = ACommand->user(i);
    TUserTexts texts;
    if (!user || !texts.Read(user, false, "remove")) continue;
    if (user->has_community())
      Users.Remove(ASession, texts.Community);
    else
      Users.Remove(ASession, texts.Name, texts.MAC);
  }
}
