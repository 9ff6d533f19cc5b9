// Client commands on the trap engine: the dispatch by "cmd", the two option
// commands (the only ones that answer) and the subscription commands.
#include "Snmp.h"
#include "SnmpUserQueue.h"

#include <cstring>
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

// Overwrites a text that may hold a pass phrase.
void Wipe(std::string& AText) {
  if (!AText.empty()) explicit_bzero(&AText[0], AText.size());
}

// The text an escaped one stands for (UnescapeText); the escaped copy the
// message handed out is wiped, as it may be a pass phrase.
bool Decode(std::string AEscaped, std::string& AText) {
  const bool ok = orvpersist::UnescapeText(AEscaped, AText);
  Wipe(AEscaped);
  return ok;
}

// The texts of one "user" element as they are meant outside JSON, where
// the message keeps them in their escaped form.
struct TUserTexts {
  std::string Community, Name, MAC, AuthPass, PrivPass;

  ~TUserTexts() {
    Wipe(AuthPass);
    Wipe(PrivPass);
  }

  // Decodes the element's texts, the pass phrases only when AWithPasses.
  // A text that does not decode refuses the entry: the result is the error
  // line that names it as it was sent (never by a pass phrase), else "".
  std::string Read(const orvsnmp::TUser* AUser, bool AWithPasses, const std::string& AAction) {
    if (AUser->has_community()) {
      if (Decode(AUser->community(), Community)) return "";
      return "ERROR: SNMP community '" + AUser->community() + "' could not " + AAction +
             " (Invalid escape)";
    }
    if (Decode(AUser->name(), Name) && Decode(AUser->mac(), MAC) &&
        (!AWithPasses ||
         (Decode(AUser->auth_pass(), AuthPass) && Decode(AUser->priv_pass(), PrivPass))))
      return "";
    return "ERROR: SNMP user '" + AUser->name() + ":" + AUser->mac() + "' could not " + AAction +
           " (Invalid escape)";
  }
};

}  // namespace

void TSnmp::AddUsers(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  TUserQueue::TCommand scope(*FUserQueue, ASession);  // keys held from the first entry to the last
  for (int i = 0; i < ACommand->user_size(); i++) {
    orvsnmp::TUser* user = ACommand->user(i);
    TUserTexts texts;
    if (!user) continue;
    const std::string refused = texts.Read(user, true, "create");
    if (!refused.empty())
      FUserQueue->Refuse(ASession, refused);  // in its place among the changes before it
    else if (user->has_community())
      FUserQueue->Add(ASession, texts.Community);
    else
      FUserQueue->Add(ASession, texts.Name, texts.MAC, user->auth_type(), texts.AuthPass,
                      user->priv_type(), texts.PrivPass);
  }
}

void TSnmp::RemoveUsers(orvsnmp::TCommand* ACommand, orvctrl::TSession* ASession) {
  TUserQueue::TCommand scope(*FUserQueue, ASession);
  for (int i = 0; i < ACommand->user_size(); i++) {
    orvsnmp::TUser* user = ACommand->user(i);
    TUserTexts texts;
    if (!user) continue;
    const std::string refused = texts.Read(user, false, "remove");
    if (!refused.empty())
      FUserQueue->Refuse(ASession, refused);
    else if (user->has_community())
      FUserQueue->Remove(ASession, texts.Community);
    else
      FUserQueue->Remove(ASession, texts.Name, texts.MAC);
  }
}
