// A real trap engine on a temporary folder of its own (an empty mibs/, no
// configuration files read), with its log lines captured.
#pragma once

#include <event2/event.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LogCapture.h"
#include "Snmp.h"
#include "orvctrl/Utils.h"

class TEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv-engine-XXXXXX";
    Dir = mkdtemp(tmpl);
    mkdir((Dir + "/mibs").c_str(), 0755);
    orvctrl::WorkingDir = Dir + "/";
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    setenv("MIBS", "", 1);
    Base = event_base_new();
    Engine = new TSnmp(Base);
    Log.Take();
  }
  void TearDown() override {
    delete Engine;
    event_base_free(Base);
    std::system(("rm -rf '" + Dir + "'").c_str());
  }

  std::string Dir;
  event_base* Base = nullptr;
  TSnmp* Engine = nullptr;
  TLogCapture Log;
};
