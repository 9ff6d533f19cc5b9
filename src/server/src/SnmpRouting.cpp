// Trap routing: the subscription entry of a parsed trap, its catalogue
// modules, and the one decoded-trap text sent to every subscribed session.
#include <cstring>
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

const char* SourceName() {
  const char* slash = strrchr(__FILE__, '/');
  return slash ? slash + 1 : __FILE__;
}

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

}  // namespace

void TSnmp::SnmpInputHandler(int AOp, snmp_session* ASnmpSess, int AReqId, snmp_pdu* APdu,
                             TReceiver* AReceiver) {
  if (ASnmpSess->s_snmp_errno < 0) {
    Debug(2, "ERROR: %s:%d: s_snmp_errno=%d: TSnmp::%s()", SourceName(), __LINE__,
          ASnmpSess->s_snmp_errno, "SnmpInputHandler");
    return;
  }

  // Requests, responses, informs and reports are never traps: no answer,
  // whatever their community or user.
  const bool v1 = APdu->version == SNMP_VERSION_1, v3 = APdu->version == SNMP_VERSION_3;
  if ((v1 && APdu->command != SNMP_MSG_TRAP) || (v3 && APdu->command != SNMP_MSG_TRAP2)) {
    PrintParseWarning(ASnmpSess, APdu, AReceiver, -1010,
                      std::string("PDU type ") + snmp_pdu_type(APdu->command) + " is not a trap");
    return;
  }

  TUser* user = nullptr;
  if (v1) {
    std::string community(reinterpret_cast<const char*>(APdu->community), APdu->community_len);
    user = Users.GetUser("*");
    if (!user) user = Users.GetUser(community);
    if (!user) {
      PrintParseWarning(ASnmpSess, APdu, AReceiver, -1002,
                        "Community '" + LogSafe(community) +
                            "' not registered");
      return;
    }
  } else if (v3) {
    std::string name(APdu->securityName ? APdu->securityName : "", APdu->securityNameLen);
    // The library knows names only up to a NUL: such a name names nobody.
    usmUser* usm = name.find('\0') != std::string::npos
                       ? nullptr
                       : usm_get_user(APdu->securityEngineID, APdu->securityEngineIDLen,
                                      name.c_str());
    user = Users.GetUser(usm);
    if (!user) {
      Debug(2, "ERROR: %s:%d: User=NULL: TSnmp::%s()", SourceName(), __LINE__,
            "SnmpInputHandler");
      return;
    }
    if (APdu->securityLevel < RegisteredLevel(user->UsmUser)) {
      PrintParseWarning(ASnmpSess, APdu, AReceiver, -1009,
                        "Security level below the user's registered level");
      return;
    }
  } else {
    PrintParseWarning(ASnmpSess, APdu, AReceiver, -1003, "Unsupported SNMP version");
    return;
  }

  orvsnmp::TCommand cmd;
  cmd.set_cmd(orvsnmp::CMD_TRAP);
  if (!Parse(&cmd, ASnmpSess, APdu, AReceiver)) return;

  // One buffer for every trap's text, so that writing one allocates nothing;
  // grown beyond one frame by a trap of thousands of bindings, it is let go
  // at the next trap.
  static std::string buffer;
  if (buffer.capacity() > orvsnmp::kMaxTrapBody) std::string().swap(buffer);
  buffer.clear();
  std::string& text = buffer;
  if (!cmd.SerializeToString(&text, false)) {
    Debug(2, "ERROR: Parse SNMP trap failed [%d]: %s", cmd.errorno(), cmd.error());
    return;
  }
  size_t smallest = 0;
  if (!orvsnmp::FitOneFrame(cmd, text, orvsnmp::kMaxTrapBody, smallest)) {
    Debug(2, "ERROR: Decoded trap of %zu bytes does not fit one message", smallest);
    return;
  }

  // One frame and CRC for every session.
  const orvctrl::TOutFrame frame(orvctrl::MSG_COMMAND, text.data(), text.size());
  // A copy: the sends below must not depend on the list staying untouched.
  std::list<orvctrl::TSession*> sessions = user->Sessions;
  for (orvctrl::TSession* session : sessions) {
    for (int i = 0; i < cmd.trap_size(); ++i) {
      orvsnmp::TTrap* trap = cmd.trap(i);
      Debug(1, "Trap#%d 'v%d.%s.%s' sent to '%s'", i, user->Version, trap->src()->mib().c_str(),
            trap->name().c_str(), session->Url.c_str());
    }
    if (orvctrl::Server) orvctrl::Server->SendFrameTo(frame, session);
  }
}

bool TSnmp::Parse(orvsnmp::TCommand* ACmd, snmp_session* ASnmpSess, snmp_pdu* APdu,
                  TReceiver* AReceiver) {
  const bool v3 = APdu->version == SNMP_VERSION_3;
  const TOID enterprise(APdu->enterprise, v3 ? 0 : APdu->enterprise_length);
  std::list<std::pair<TModule*, TOID>> modules;

  if (!v3) {
    if (APdu->trap_type == SNMP_TRAP_ENTERPRISESPECIFIC) {
      modules = FModules->GetModulesByPrefix(enterprise, enterprise.size());
      if (modules.empty()) {
        PrintParseWarning(ASnmpSess, APdu, AReceiver, -1004,
                          "Enterprise '" + enterprise.ToString() + "' not supported");
        return false;
      }
      for (auto& m : modules) {
        m.second = m.first->OID;
        m.second.push_back(static_cast<uint32_t>(APdu->specific_type));
      }
    } else if (APdu->trap_type > 5) {
      PrintParseWarning(ASnmpSess, APdu, AReceiver, -1006,
                        orvctrl::SPRINTF("Trap type %ld is invalid value", APdu->trap_type));
      return false;
    } else {
      modules = FModules->GetModulesByPrefix(TOID::snmpTraps, TOID::snmpTraps.size());
      if (modules.empty()) {
        PrintParseWarning(ASnmpSess, APdu, AReceiver, -1005,
                          "MIB module supported generic traps not found");
        return false;
      }
      for (auto& m : modules) {
        m.second = m.first->OID;
        m.second.push_back(static_cast<uint32_t>(APdu->trap_type + 1));
      }
    }
  } else {
    for (variable_list* var = APdu->variables; var; var = var->next_variable) {
      if (var->type != ASN_OBJECT_ID ||
          netsnmp_oid_equals(var->name, var->name_length, TOID::snmpTrapOID.data(),
                             TOID::snmpTrapOID.size()) != 0)
        continue;
      TOID trapOID(var->val.objid, var->val_len / sizeof(oid));
      modules = FModules->GetModulesByPrefix(trapOID, 0);
      if (modules.empty()) {
        PrintParseWarning(ASnmpSess, APdu, AReceiver, -1007,
                          "Trap OID '" + trapOID.ToString() + "' not supported");
        return false;
      }
      break;
    }
  }

  if (modules.size() >= 2) {
    Debug(4, "WARNING: %ld modules match the trap, some OID probably mishmashed",
          static_cast<long>(modules.size()));
    if (!v3) Debug(4, "WARNING:   Enterprise : %s", enterprise.ToString().c_str());
    for (auto& m : modules)
      Debug(4, "WARNING:   Module/Trap: %s/%s", m.first->OID.ToString().c_str(),
            m.second.ToString().c_str());
  }

  bool found = false;
  for (auto& m : modules) {
    orvsnmp::TTrap* trap = ACmd->add_trap();
    orvsnmp::TSrc* src = trap->add_src();
    if (!v3) src->set_enterprise(enterprise.ToString());
    if (m.first->Parse(trap, ASnmpSess, APdu, AReceiver, &m.second)) {
      found = true;
    } else {
      ACmd->release_last_trap();
      PrintParseWarning(ASnmpSess, APdu, AReceiver, -1008,
                        "Trap OID '" + m.second.ToString() + "' not supported");
    }
  }
  return found;
}
