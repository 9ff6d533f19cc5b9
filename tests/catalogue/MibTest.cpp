#include "MibTest.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvctrl/Debug.h"

namespace fs = std::filesystem;

void TMibTest::SetUp() {
  char tmpl[] = "/tmp/orv-catalogue-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  Dir = std::string(tmpl) + "/";
  MibDir = Dir + "mibs";
  fs::create_directories(MibDir);
  const fs::path standard = fs::path(ORV_BINARY_DIR) / "bin" / "mibs";
  ASSERT_TRUE(fs::exists(standard / "SNMPv2-MIB.txt"))
      << "standard MIB modules missing: build the 'mibs' target";
  for (const auto& entry : fs::directory_iterator(standard))
    fs::copy_file(entry.path(), MibDir + "/" + entry.path().filename().string());
  orvctrl::DebugEnable = 0;
  orvctrl::DebugFilename = Dir + "test.log";
}

void TMibTest::TearDown() {
  if (FLibrary) snmp_shutdown("orvtrap-test");
  orvctrl::DebugFilename.clear();
  if (!Dir.empty()) fs::remove_all(Dir);
}

std::string TMibTest::Fixture(const std::string& AName) {
  return std::string(ORV_SOURCE_DIR) + "/tests/fixtures/mibs/" + AName;
}

void TMibTest::AddFixture(const std::string& AName) {
  fs::copy_file(Fixture(AName), MibDir + "/" + fs::path(AName).filename().string());
}

std::string TMibTest::WriteFile(const std::string& AName, const std::string& AText) {
  std::ofstream(Dir + AName, std::ios::binary) << AText;
  return Dir + AName;
}

tree* TMibTest::ReadLibrary() {
  setenv("MIBDIRS", MibDir.c_str(), 1);
  setenv("SNMPCONFPATH", Dir.c_str(), 1);
  setenv("MIBS", "", 1);  // read_all_mibs reads every module; no default list first
  set_persistent_directory((Dir + "net-snmp").c_str());
  init_snmp("orvtrap-test");
  FLibrary = true;
  return read_all_mibs();
}

std::vector<std::string> TMibTest::Log() const {
  std::vector<std::string> lines;
  std::ifstream in(Dir + "test.log");
  std::string line;
  // "%Y-%m-%d %H:%M:%S: " stands before every text.
  while (std::getline(in, line)) lines.push_back(line.size() >= 21 ? line.substr(21) : line);
  return lines;
}

bool TMibTest::Logged(const std::string& ALine) const { return CountLogged(ALine) > 0; }

int TMibTest::CountLogged(const std::string& ALine) const {
  int n = 0;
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
