// A real trap engine on a temporary folder of its own (an empty mibs/, no
// configuration files read), with its log lines captured.
#pragma once

#include <event2/event.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "Files.h"
#include "LogCapture.h"
#include "SnmpSettings.h"
#include "Snmp.h"
#include "SnmpUserQueue.h"
#include "Wait.h"
#include "orvctrl/EventThread.h"
#include "orvctrl/Utils.h"

class TEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((Dir + "/mibs").c_str(), 0755);
    orvctrl::WorkingDir = Dir + "/";
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    orvtest::UseSnmpSettings(Dir);
    Base = event_base_new();
    Engine = new TSnmp(Base);
    Log.Take();
  }
  // Runs the loop until no subscription change waits any more.
  bool Settle() {
    return orvtest::WaitUntil(
        [&] {
          event_base_loop(Base, EVLOOP_NONBLOCK);
          return Engine->UserQueue().Waiting() == 0;
        },
        20000);
  }
  void TearDown() override {
    delete Engine;
    event_base_free(Base);
  }

  const orvctrl::TEventThread EventThread;  // the test's thread drives the loop
  orvtest::TTempDir Temp{"orv-engine"};
  std::string Dir = Temp.Path();
  event_base* Base = nullptr;
  TSnmp* Engine = nullptr;
  TLogCapture Log;
};
