/*
 * Gives each catalogue test its own MIB folder and log, starts and stops the SNMP library around
 * the test, and turns catalogue contents into text lists that can be compared. SetUp copies the
 * standard modules into MibDir and sends debug output to test.log in the test's folder. AddFixture
 * adds files to that folder, and ReadLibrary reads the modules found there when it is called.
 * TearDown shuts the library down only after ReadLibrary ran. Log, Logged and CountLogged read the
 * log file again on each call.
 */
#include "MibTest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Files.h"
#include "LogFile.h"
#include "SnmpSettings.h"
#include "orvctrl/Debug.h"

namespace fs = std::filesystem;

void TMibTest::SetUp() {
  // Stops the test at once if the standard modules were never built, rather than letting every
  // later lookup fail.
  ASSERT_TRUE(fs::exists(orvtest::StandardMibs() + "/SNMPv2-MIB.txt"))
      << "standard MIB modules missing: build the 'mibs' target";
  orvtest::AddFiles(orvtest::StandardMibs(), MibDir, true);
  orvctrl::DebugEnable = 0;
  orvctrl::DebugFilename = Dir + "test.log";
}

void TMibTest::TearDown() {
  // Only ReadLibrary starts the library and sets FLibrary, so a test that never read it does not
  // shut it down.
  if (FLibrary) snmp_shutdown("orvtrap-test");
  orvctrl::DebugFilename.clear();
}

std::string TMibTest::Fixture(const std::string& AName) {
  return orvtest::FixtureMibs() + "/" + AName;
}

void TMibTest::AddFixture(const std::string& AName) {
  // The fixture is flattened to its file name, so "load/ORVANE-SPLIT-MIB.txt" lands directly in
  // MibDir.
  fs::copy_file(Fixture(AName), MibDir + "/" + fs::path(AName).filename().string());
}

std::string TMibTest::WriteFile(const std::string& AName, const std::string& AText) {
  std::ofstream(Dir + AName, std::ios::binary) << AText;
  return Dir + AName;
}

tree* TMibTest::ReadLibrary() {
  // read_all_mibs reads every module; no default list first
  orvtest::UseSnmpSettings({Dir, MibDir, Dir + "net-snmp", false});
  init_snmp("orvtrap-test");
  FLibrary = true;
  return read_all_mibs();
}

std::vector<std::string> TMibTest::Log() const { return orvtest::LogLines(Dir + "test.log"); }

bool TMibTest::Logged(const std::string& ALine) const { return CountLogged(ALine) > 0; }

int TMibTest::CountLogged(const std::string& ALine) const {
  int n = 0;
  // Only whole lines equal to ALine count; a line that merely contains it does not.
  for (const std::string& line : Log()) n += line == ALine;
  return n;
}

std::vector<std::string> Traps(const TSnmp::TModule& AModule) {
  std::vector<std::string> traps;
  for (const TSnmp::TTrap& trap : AModule) traps.push_back(trap.Name + " " + trap.OID.ToString());
  return traps;
}

std::vector<std::string> Modules(const TSnmp::TModules& AModules) {
  std::vector<std::string> modules;
  for (const TSnmp::TModule* module : AModules)
    modules.push_back(module->MIBName + " " + module->OID.ToString());
  return modules;
}

std::vector<std::string> Sorted(std::vector<std::string> AItems) {
  std::sort(AItems.begin(), AItems.end());
  return AItems;
}
