// A real trap engine on the test's MIB folder, with an event loop the test
// runs: the catalogue commands go through its dispatcher, and command 10's
// files through the MIB checker of the build, placed beside the "program"
// (the test's folder).
#pragma once

#include <event2/event.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MibTest.h"
#include "SnmpMibCheck.h"
#include "SnmpMibFile.h"
#include "SnmpSettings.h"
#include "Wait.h"
#include "orvctrl/Utils.h"
#include "share/Control/Commands.h"

struct TSnmpProbe {
  static TSnmp::TModules& Modules(TSnmp& AEngine) { return *AEngine.FModules; }
};

class TEngineMibTest : public TMibTest {
 protected:
  void SetUp() override {
    TMibTest::SetUp();
    AddFixture("ORVANE-TEST-MIB.txt");
    AddFixture("ORVANE-EXT-MIB.txt");
    orvctrl::WorkingDir = Dir;  // the engine reads Dir + "mibs"
    orvtest::UseSnmpSettings(Dir);
    std::filesystem::create_symlink(ORV_BINARY_DIR "/bin/orvtrap-mibcheck", Checker);
    Base = event_base_new();
    ASSERT_NE(Base, nullptr);
    Engine = std::make_unique<TSnmp>(Base);
    Before = Modules(TSnmpProbe::Modules(*Engine));
    std::filesystem::remove(Dir + "test.log");
  }
  void TearDown() override {
    Engine.reset();
    if (Base) event_base_free(Base);
    TMibTest::TearDown();
  }
  // Runs one command and the loop until its MIB files are done.
  void Run(const std::string& AJson) {
    orvsnmp::TCommand command;
    ASSERT_TRUE(command.ParseFromArray(AJson.data(), AJson.size())) << AJson;
    Engine->CommandProcess(nullptr, &command, nullptr);
    ASSERT_TRUE(Settle());
  }
  bool Settle() {
    return orvtest::WaitUntil(
        [&] {
          event_base_loop(Base, EVLOOP_NONBLOCK);
          return Engine->MibChecks().Pending() == 0;
        },
        60000, std::chrono::milliseconds(1));
  }
  // The modules the commands added.
  std::vector<std::string> Added() {
    const std::vector<std::string> now = Modules(TSnmpProbe::Modules(*Engine));
    return std::vector<std::string>(now.begin() + Before.size(), now.end());
  }
  const TSnmp::TModule& Last() { return *TSnmpProbe::Modules(*Engine).back(); }

  std::string Checker = Dir + TMibFile::CheckerName;
  event_base* Base = nullptr;
  std::unique_ptr<TSnmp> Engine;
  std::vector<std::string> Before;
};
