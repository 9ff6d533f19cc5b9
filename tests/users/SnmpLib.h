// The SNMP library for a test process: no configuration files, no persistent
// state, started once before the tests and shut down after them.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class TSnmpLibEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-users-XXXXXX";
    Dir = mkdtemp(tmpl);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    set_persistent_directory(Dir.c_str());
    setenv("MIBS", "", 1);
    setenv("MIBDIRS", Dir.c_str(), 1);
    init_snmp("orvtrap-test");
  }
  void TearDown() override {
    snmp_shutdown("orvtrap-test");
    std::system(("rm -rf '" + Dir + "'").c_str());
  }
  std::string Dir;
};

// Number of users the library lists.
inline int UsmUserCount() {
  int n = 0;
  for (usmUser* p = usm_get_userList(); p; p = p->next) ++n;
  return n;
}
