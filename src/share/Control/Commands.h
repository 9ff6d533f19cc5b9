// The application's messages: every MSG_COMMAND body, in either direction, is
// the JSON text of one orvsnmp::TCommand (client commands, option replies and
// decoded traps).
#pragma once

#include <string>

#include "orvctrl/Persist/Persist.h"

namespace orvsnmp {

// A community (when "community" is present) or an SNMPv3 user to subscribe.
ORV_CLASS(TUser, 0)
  ORV_FIELD_STRING(community, false)
  ORV_FIELD_STRING(name, false)
  ORV_FIELD_STRING(mac, false)        // agent's MAC, hex bytes joined by ':'
  ORV_FIELD_INT(auth_type, false)
  ORV_FIELD_STRING(auth_pass, false)
  ORV_FIELD_INT(priv_type, false)
  ORV_FIELD_STRING(priv_pass, false)
ORV_CLASS_END

// One variable binding of a decoded trap.
ORV_CLASS(TValue, 1)
  ORV_FIELD_STRING(oid, true)
  ORV_FIELD_STRING(name, false)       // symbolic name
  ORV_FIELD_INT(i, false)             // integer value
  ORV_FIELD_STRING(s, false)          // text value
  ORV_FIELD_STRING(o, false)          // OID value text
ORV_CLASS_END

// Where a decoded trap came from.
ORV_CLASS(TSrc, 4)
  ORV_FIELD_STRING(mib, true)         // catalogue module's MIB name
  ORV_FIELD_STRING(oid, true)         // catalogue module's OID text
  ORV_FIELD_STRING(ip, true)          // sender's address
  ORV_FIELD_INT(port, true)           // sender's UDP port
  ORV_FIELD_STRING(enterprise, false) // SNMPv1 enterprise OID text
ORV_CLASS_END

// One decoded trap, per matching catalogue module.
ORV_CLASS(TTrap, 4)
  ORV_FIELD_INT(version, true)        // 1 or 3
  ORV_FIELD_STRING(oid, true)
  ORV_FIELD_STRING(name, true)
  ORV_FIELD_OBJECT(src, TSrc, true)
  ORV_FIELD_ARRAY(value, TValue)
ORV_CLASS_END

// The options of the option commands.
ORV_CLASS(TOptions, 0)
  ORV_FIELD_INT(debug, false)         // debug switch, 0 or 1
ORV_CLASS_END

// A virtual trap: full OID text and name.
ORV_CLASS(TVTrap, 0)
  ORV_FIELD_STRING(oid, false)
  ORV_FIELD_STRING(name, false)
ORV_CLASS_END

// A virtual module: OID text, name and its traps.
ORV_CLASS(TVModule, 0)
  ORV_FIELD_STRING(oid, false)
  ORV_FIELD_STRING(name, false)
  ORV_FIELD_ARRAY(vtrap, TVTrap)
ORV_CLASS_END

// A MIB file to load.
ORV_CLASS(TMib, 0)
  ORV_FIELD_STRING(path, false)
ORV_CLASS_END

// The message itself; "cmd" is one of TCommandID.
ORV_ROOT_CLASS(TCommand, 1)
  ORV_FIELD_INT(cmd, true)
  ORV_FIELD_ARRAY(user, TUser)        // subscriptions (5, 7)
  ORV_FIELD_ARRAY(trap, TTrap)        // decoded trap (1)
  ORV_FIELD_OBJECT(options, TOptions, false)  // options (8, 9)
  ORV_FIELD_ARRAY(vmodule, TVModule)  // virtual modules (12)
  ORV_FIELD_ARRAY(mib, TMib)          // MIB files (10)
ORV_CLASS_END

// The "cmd" codes; 2, 6 and 11 are unassigned.
enum TCommandID {
  CMD_TRAP = 1,          // server to client: a decoded trap
  CMD_START = 3,         // start the trap receivers
  CMD_STOP = 4,          // stop them
  CMD_ADD_USERS = 5,     // subscribe the session to communities and SNMPv3 users
  CMD_REMOVE_USERS = 7,  // unsubscribe them
  CMD_GET_OPTIONS = 8,   // read the options; the reply carries the same code
  CMD_SET_OPTIONS = 9,   // set the options; the reply carries the same code
  CMD_ADD_MIB = 10,      // load MIB files into the catalogue
  CMD_ADD_VMIB = 12,     // add virtual modules and their traps
};

}  // namespace orvsnmp
