// A test's own MIB folder and log: the standard modules plus chosen fixture
// files in a temporary folder, the SNMP library read from it, and the log
// lines the code under test wrote.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files.h"
#include "Snmp.h"

class TMibTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Copies tests/fixtures/mibs/<AName> into the MIB folder.
  void AddFixture(const std::string& AName);
  // Path of a fixture file in the source tree.
  static std::string Fixture(const std::string& AName);
  // Writes a file in the test's folder and returns its path.
  std::string WriteFile(const std::string& AName, const std::string& AText);

  // Points the library at the MIB folder, starts it and reads every module.
  tree* ReadLibrary();

  // The log lines written so far, without their time stamps.
  std::vector<std::string> Log() const;
  bool Logged(const std::string& ALine) const;
  int CountLogged(const std::string& ALine) const;

  orvtest::TTempDir Temp{"orv-catalogue"};
  std::string Dir = Temp.Path() + "/";  // the test's folder, with a trailing '/'
  std::string MibDir = Dir + "mibs";
  bool FLibrary = false;
};

// The traps of a module as "name OID" texts, in order.
std::vector<std::string> Traps(const TSnmp::TModule& AModule);
// The catalogue's modules as "MIBName OID" texts, in order.
std::vector<std::string> Modules(const TSnmp::TModules& AModules);

// The items in sorted order. Siblings come in the library's order, which
// follows the order in which it read its files: compare those as sets.
std::vector<std::string> Sorted(std::vector<std::string> AItems);
