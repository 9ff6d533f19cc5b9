// The SNMP library for a test process: no configuration files, no persistent
// state, started once before the tests and shut down after them.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <string>

#include "Files.h"
#include "SnmpSettings.h"

class TSnmpLibEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    orvtest::UseSnmpSettings({FDir.Path(), FDir.Path(), FDir.Path(), true});
    init_snmp("orvtrap-test");
  }
  void TearDown() override { snmp_shutdown("orvtrap-test"); }

 private:
  orvtest::TTempDir FDir{"orv-users"};
};

// Number of users the library lists.
inline int UsmUserCount() {
  int n = 0;
  for (usmUser* p = usm_get_userList(); p; p = p->next) ++n;
  return n;
}
