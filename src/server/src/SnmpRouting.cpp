// Trap routing, the road of a trap in named steps: the checks of a parsed
// message, its subscription entry, its trap OID and candidate modules, the
// decoded-trap elements, and the one text sent to every subscribed session.
#include <cstdint>
#include <list>

#include "Snmp.h"
#include "SnmpDiag.h"
#include "SnmpFit.h"
#include "orvctrl/Control/Server.h"
#include "orvctrl/Debug.h"
#include "orvctrl/Utils.h"
#include "share/Control/Commands.h"

using orvctrl::Debug;

namespace {

// True for a protocol other than the given "none" one, that is one with a key.
bool Keyed(const oid* AProto, size_t ALen, const oid* ANone, size_t ANoneLen) {
  return AProto && snmp_oid_compare(AProto, ALen, ANone, ANoneLen) != 0;
}

// The lowest security level a user's messages may have: privacy when it has
// a privacy key, authentication when it has an authentication key.
int RegisteredLevel(const usmUser* AUser) {
  if (Keyed(AUser->privProtocol, AUser->privProtocolLen, usmNoPrivProtocol,
            OID_LENGTH(usmNoPrivProtocol)))
    return SNMP_SEC_LEVEL_AUTHPRIV;
  if (Keyed(AUser->authProtocol, AUser->authProtocolLen, usmNoAuthProtocol,
            OID_LENGTH(usmNoAuthProtocol)))
    return SNMP_SEC_LEVEL_AUTHNOPRIV;
  return SNMP_SEC_LEVEL_NOAUTH;
}

// The modules at or below APrefix, each asked for its own OID followed by ANumber.
TSnmp::TCandidates ModulesBelow(TSnmp::TModules& AModules, const TSnmp::TOID& APrefix,
                                uint32_t ANumber) {
  TSnmp::TCandidates found = AModules.GetModulesByPrefix(APrefix, APrefix.size());
  for (auto& m : found) {
    m.second = m.first->OID;
    m.second.push_back(ANumber);
  }
  return found;
}

// The lines on a trap that several modules may define; all of them are asked.
void WarnCandidates(const TSnmp::TCandidates& ACandidates, const TSnmp::TOID* AEnterprise) {
  Debug(4, "WARNING: %ld modules match the trap, some OID probably mishmashed",
        static_cast<long>(ACandidates.size()));
  if (AEnterprise) Debug(4, "WARNING:   Enterprise : %s", AEnterprise->ToString().c_str());
  for (auto& m : ACandidates)
    Debug(4, "WARNING:   Module/Trap: %s/%s", m.first->OID.ToString().c_str(),
          m.second.ToString().c_str());
}

// Writes the decoded trap once, fits it into one frame and sends that frame
// to every session of the entry. Each session costs one log line per
// element, and the log sends every line to every connected client: a trap
// to N subscribed clients makes N lines and N x N log frames (Debug.h).
void SendTrap(orvsnmp::TCommand& ACmd, const TSnmp::TUser& AUser) {
  // One buffer for every trap's text, so that writing one allocates nothing;
  // grown beyond one frame by a trap of thousands of bindings, it is let go
  // at the next trap.
  static std::string buffer;
  if (buffer.capacity() > orvsnmp::kMaxTrapBody) std::string().swap(buffer);
  buffer.clear();
  std::string& text = buffer;
  if (!ACmd.SerializeToString(&text, false)) {
    Debug(2, "ERROR: Parse SNMP trap failed [%d]: %s", ACmd.errorno(), ACmd.error());
    return;
  }
  size_t smallest = 0;
  if (!orvsnmp::FitOneFrame(ACmd, text, orvsnmp::kMaxTrapBody, smallest)) {
    Debug(2, "ERROR: Decoded trap of %zu bytes does not fit one message", smallest);
    return;
  }

  // One frame and CRC for every session.
  const orvctrl::TOutFrame frame(orvctrl::MSG_COMMAND, text.data(), text.size());
  // A copy: the sends below must not depend on the list staying untouched.
  std::list<orvctrl::TSession*> sessions = AUser.Sessions;
  for (orvctrl::TSession* session : sessions) {
    for (int i = 0; i < ACmd.trap_size(); ++i) {
      orvsnmp::TTrap* trap = ACmd.trap(i);
      Debug(1, "Trap#%d 'v%d.%s.%s' sent to '%s'", i, AUser.Version, trap->src()->mib().c_str(),
            trap->name().c_str(), session->Url.c_str());
    }
    if (orvctrl::Server) orvctrl::Server->SendFrameTo(frame, session);
  }
}

}  // namespace

void TSnmp::SnmpInputHandler(int AOp, snmp_session* ASnmpSess, int AReqId, snmp_pdu* APdu,
                             TReceiver* AReceiver) {
  if (!CheckMessage(ASnmpSess, APdu, AReceiver)) return;
  TUser* user = FindEntry(ASnmpSess, APdu, AReceiver);
  if (!user) return;
  orvsnmp::TCommand cmd;
  cmd.set_cmd(orvsnmp::CMD_TRAP);
  if (Parse(&cmd, ASnmpSess, APdu, AReceiver)) SendTrap(cmd, *user);
}

bool TSnmp::CheckMessage(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver) {
  if (ASnmpSess->s_snmp_errno < 0) {
    Debug(2, "ERROR: %s:%d: s_snmp_errno=%d: TSnmp::%s()", orvctrl::GetFilename(__FILE__).c_str(),
          __LINE__, ASnmpSess->s_snmp_errno, "SnmpInputHandler");
    return false;
  }
  // Requests, responses, informs and reports are never traps: no answer,
  // whatever their community or user.
  const bool v1 = APdu->version == SNMP_VERSION_1, v3 = APdu->version == SNMP_VERSION_3;
  if ((v1 && APdu->command != SNMP_MSG_TRAP) || (v3 && APdu->command != SNMP_MSG_TRAP2)) {
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_PDU_TYPE,
                      std::string("PDU type ") + snmp_pdu_type(APdu->command) + " is not a trap");
    return false;
  }
  return true;
}

TSnmp::TUser* TSnmp::FindEntry(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver) {
  if (APdu->version == SNMP_VERSION_1) return CommunityEntry(ASnmpSess, APdu, AReceiver);
  if (APdu->version == SNMP_VERSION_3) return UserEntry(ASnmpSess, APdu, AReceiver);
  PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_VERSION, "Unsupported SNMP version");
  return nullptr;
}

TSnmp::TUser* TSnmp::CommunityEntry(snmp_session* ASnmpSess, snmp_pdu* APdu,
                                    TReceiver* AReceiver) {
  // An entry held only by the stand-ins of ended sessions takes no trap.
  TUser* all = Users.GetUser("*");
  if (all && !all->Sessions.empty()) return all;
  const std::string community(reinterpret_cast<const char*>(APdu->community),
                              APdu->community_len);
  TUser* user = Users.GetUser(community);
  if (user && user->Sessions.empty()) user = nullptr;
  if (!user)
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_COMMUNITY,
                      "Community '" + community + "' not registered");
  return user;
}

TSnmp::TUser* TSnmp::UserEntry(snmp_session* ASnmpSess, snmp_pdu* APdu, TReceiver* AReceiver) {
  const std::string name(APdu->securityName ? APdu->securityName : "", APdu->securityNameLen);
  // The library knows names only up to a NUL: such a name names nobody.
  TUser* user = name.find('\0') != std::string::npos
                    ? nullptr
                    : Users.GetUser(name, APdu->securityEngineID, APdu->securityEngineIDLen);
  if (!user) {
    Debug(2, "ERROR: %s:%d: User=NULL: TSnmp::%s()", orvctrl::GetFilename(__FILE__).c_str(),
          __LINE__, "SnmpInputHandler");
    return nullptr;
  }
  if (user->Sessions.empty()) {  // held only by the stand-ins of ended sessions
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_USER,
                      "User '" + user->Name + ":" + user->MAC + "' not registered");
    return nullptr;
  }
  if (APdu->securityLevel < RegisteredLevel(user->UsmUser)) {
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_SECURITY_LEVEL,
                      "Security level below the user's registered level");
    return nullptr;
  }
  return user;
}

bool TSnmp::Parse(orvsnmp::TCommand* ACmd, snmp_session* ASnmpSess, snmp_pdu* APdu,
                  TReceiver* AReceiver) {
  const bool v3 = APdu->version == SNMP_VERSION_3;
  const TOID enterprise(APdu->enterprise, v3 ? 0 : APdu->enterprise_length);
  TCandidates candidates;
  if (v3)
    candidates = NotificationCandidates(ASnmpSess, APdu, AReceiver);
  else if (APdu->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC)
    candidates = EnterpriseCandidates(enterprise, ASnmpSess, APdu, AReceiver);
  else if (APdu->trap_type > 5)
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_TRAP_TYPE,
                      orvctrl::SPRINTF("Trap type %ld is invalid value", APdu->trap_type));
  else
    candidates = GenericCandidates(ASnmpSess, APdu, AReceiver);

  const TOID* shownEnterprise = v3 ? nullptr : &enterprise;
  if (candidates.size() >= 2) WarnCandidates(candidates, shownEnterprise);
  return AddElements(ACmd, candidates, shownEnterprise, ASnmpSess, APdu, AReceiver);
}

TSnmp::TCandidates TSnmp::EnterpriseCandidates(const TOID& AEnterprise, snmp_session* ASnmpSess,
                                               snmp_pdu* APdu, TReceiver* AReceiver) {
  TCandidates found =
      ModulesBelow(*FModules, AEnterprise, static_cast<uint32_t>(APdu->specific_type));
  if (found.empty())
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_ENTERPRISE,
                      "Enterprise '" + AEnterprise.ToString() + "' not supported");
  return found;
}

TSnmp::TCandidates TSnmp::GenericCandidates(snmp_session* ASnmpSess, snmp_pdu* APdu,
                                            TReceiver* AReceiver) {
  TCandidates found =
      ModulesBelow(*FModules, TOID::snmpTraps, static_cast<uint32_t>(APdu->trap_type + 1));
  if (found.empty())
    PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_GENERIC,
                      "MIB module supported generic traps not found");
  return found;
}

TSnmp::TCandidates TSnmp::NotificationCandidates(snmp_session* ASnmpSess, snmp_pdu* APdu,
                                                 TReceiver* AReceiver) {
  for (variable_list* var = APdu->variables; var; var = var->next_variable) {
    if (var->type != ASN_OBJECT_ID ||
        netsnmp_oid_equals(var->name, var->name_length, TOID::snmpTrapOID.data(),
                           TOID::snmpTrapOID.size()) != 0)
      continue;
    const TOID trapOID(var->val.objid, var->val_len / sizeof(oid));
    TCandidates found = FModules->GetModulesByPrefix(trapOID, 0);
    if (found.empty())
      PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_TRAP_OID,
                        "Trap OID '" + trapOID.ToString() + "' not supported");
    return found;
  }
  return TCandidates();
}

bool TSnmp::AddElements(orvsnmp::TCommand* ACmd, TCandidates& ACandidates,
                        const TOID* AEnterprise, snmp_session* ASnmpSess, snmp_pdu* APdu,
                        TReceiver* AReceiver) {
  bool found = false;
  for (auto& m : ACandidates) {
    orvsnmp::TTrap* trap = ACmd->add_trap();
    orvsnmp::TSrc* src = trap->add_src();
    if (AEnterprise) src->set_enterprise(AEnterprise->ToString());
    if (m.first->Parse(trap, ASnmpSess, APdu, AReceiver, &m.second)) {
      found = true;
    } else {
      ACmd->release_last_trap();
      PrintParseWarning(ASnmpSess, APdu, AReceiver, IGNORE_MODULE_TRAP,
                        "Trap OID '" + m.second.ToString() + "' not supported");
    }
  }
  return found;
}
