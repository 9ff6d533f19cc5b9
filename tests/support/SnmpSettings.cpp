/*
 * Points the test process's SNMP library at the test's folders through the environment and library
 * defaults, before it initializes; Stateless also stops it from reading configuration files and
 * from loading or saving persistent state.
 */
#include "SnmpSettings.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>

namespace orvtest {

void UseSnmpSettings(const TSnmpSettings& ASettings) {
  setenv("SNMPCONFPATH", ASettings.Folder.c_str(), 1);
  // An empty MIBS names no module to load by default.
  setenv("MIBS", "", 1);
  if (!ASettings.Mibs.empty()) setenv("MIBDIRS", ASettings.Mibs.c_str(), 1);
  if (!ASettings.Persistent.empty()) set_persistent_directory(ASettings.Persistent.c_str());
  if (ASettings.Stateless) {
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  }
}

}  // namespace orvtest
