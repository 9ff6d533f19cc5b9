// The catalogue commands (10: MIB files, 12: virtual modules) run on a real
// trap engine through its command dispatcher.
#include <gtest/gtest.h>

#include <filesystem>

#include "EngineMibTest.h"

namespace {

using V = std::vector<std::string>;

using CatalogueCommands = TEngineMibTest;

// The elements of "mib" are tried in order. A missing file is logged and skipped, and an element
// without a path is logged with an empty path. ORVANE-TEST-MIB is already in the catalogue, so it
// only gets a warning.
TEST_F(CatalogueCommands, MibFilesLoadInOrderPastFailures) {
  Run(R"({"cmd":10,"mib":[{"path":")" + Dir + R"(missing.txt"},{"path":")" +
      Fixture("load/ORVANE-SPLIT-MIB.txt") + R"("},{},{"path":")" +
      Fixture("ORVANE-TEST-MIB.txt") + R"("}]})");
  // Added lists only what this command put in the catalogue.
  EXPECT_EQ(Added(), V{"ORVANE-SPLIT-MIB .1.3.6.1.4.1.40913.5"});
  EXPECT_EQ(Log(), (V{"ERROR: MIB file not found: " + Dir + "missing.txt",
                      "MIB module 'ORVANE-SPLIT-MIB(.1.3.6.1.4.1.40913.5)' was loaded (1 traps)",
                      "ERROR: MIB file not found: ",
                      "WARNING: MIB module 'ORVANE-TEST-MIB' already loaded"}));
}

// A path means what its JSON says; one that does not decode (a NUL would cut
// it short) is refused as it was sent (each backslash logged as \x5c), and
// the next one is loaded.
TEST_F(CatalogueCommands, MibPathsAreDecoded) {
  const std::string folder = Dir + "q\"b\\\xc3\xa4/";
  std::filesystem::create_directory(folder);
  std::filesystem::copy_file(Fixture("load/ORVANE-SPLIT-MIB.txt"), folder + "SPLIT.txt");
  Run(R"({"cmd":10,"mib":[{"path":")" + Dir + R"(nul\u0000.txt"},{"path":")" + Dir +
      R"(\udc00\ud800"},{"path":")" + Dir + R"(q\"b\\\u00e4\/SPLIT.txt"}]})");
  EXPECT_EQ(Added(), V{"ORVANE-SPLIT-MIB .1.3.6.1.4.1.40913.5"});
  EXPECT_EQ(Log(), (V{"ERROR: MIB file can not open (Invalid escape): " + Dir + R"(nul\x5cu0000.txt)",
                      "ERROR: MIB file can not open (Invalid escape): " + Dir + R"(\x5cudc00\x5cud800)",
                      "MIB module 'ORVANE-SPLIT-MIB(.1.3.6.1.4.1.40913.5)' was loaded (1 traps)"}));
}

// A module without a name is named after its oid text as written, plus "-VMIB". A trap without a
// name gets the same treatment with "-VTRAP". An empty name given explicitly is kept as it is.
TEST_F(CatalogueCommands, VirtualModuleNames) {
  Run(R"({"cmd":12,"vmodule":[
        {"oid":".1.3.6.1.4.1.999","vtrap":[{"oid":".1.3.6.1.4.1.999.0.7"},
                                           {"oid":"1.3.6.1.4.1.999.0.8","name":"eight"},
                                           {"oid":".1.3.6.1.2.1.9"}]},
        {"oid":"1.3.6.1.4.1.998"},
        {"oid":".1.3.6.1.4.1.997","name":"","vtrap":[{"oid":".1.3.6.1.4.1.997.1","name":""},{}]},
        {"name":"NoOid","vtrap":[{"name":"nothing"}]},
        {"oid":".1.3.6.1.4.1.40913.1.2.99","name":"Below"}]})");
  // The name keeps the oid as written (998 has no leading dot), while the OID is normalised. An
  // empty name gives just "-VMIB", and a missing oid gives ".".
  EXPECT_EQ(Added(), (V{".1.3.6.1.4.1.999-VMIB .1.3.6.1.4.1.999",
                        "1.3.6.1.4.1.998-VMIB .1.3.6.1.4.1.998",
                        "-VMIB .1.3.6.1.4.1.997",
                        "NoOid-VMIB .",
                        "Below-VMIB .1.3.6.1.4.1.40913.1.2.99"}));
  // Before holds the catalogue from before Run, so skipping that many modules reaches the first
  // new one.
  const TSnmp::TModules& catalogue = TSnmpProbe::Modules(*Engine);
  auto module = catalogue.begin();
  std::advance(module, Before.size());
  // A trap OID is its own, not relative to the module's, and may lie outside it.
  EXPECT_EQ(Traps(**module), (V{".1.3.6.1.4.1.999.0.7-VTRAP .1.3.6.1.4.1.999.0.7",
                                "eight .1.3.6.1.4.1.999.0.8",
                                ".1.3.6.1.2.1.9-VTRAP .1.3.6.1.2.1.9"}));
  EXPECT_EQ(Traps(**++module), V{});
  // The trap with an explicit empty name keeps the empty name. The empty element takes its name
  // from its empty oid text, giving "-VTRAP" with the OID ".".
  EXPECT_EQ(Traps(**++module), (V{" .1.3.6.1.4.1.997.1", "-VTRAP ."}));
  EXPECT_EQ(Traps(**++module), V{"nothing ."});
  EXPECT_EQ(Log(),
            (V{"MIB module '.1.3.6.1.4.1.999-VMIB(.1.3.6.1.4.1.999)' was loaded (3 traps) [VIRTUAL]",
               "MIB module '1.3.6.1.4.1.998-VMIB(.1.3.6.1.4.1.998)' was loaded (0 traps) [VIRTUAL]",
               "MIB module '-VMIB(.1.3.6.1.4.1.997)' was loaded (2 traps) [VIRTUAL]",
               "MIB module 'NoOid-VMIB(.)' was loaded (1 traps) [VIRTUAL]",
               "MIB module 'Below-VMIB(.1.3.6.1.4.1.40913.1.2.99)' was loaded (0 traps) [VIRTUAL]"}));
  // Routing finds a virtual module like a loaded one.
  EXPECT_EQ(TSnmpProbe::Modules(*Engine)
                .GetModuleByPrefix(TSnmp::TOID(".1.3.6.1.4.1.999.0.7"), 0)
                ->MIBName,
            ".1.3.6.1.4.1.999-VMIB");
}

// A collision ends the whole command: Third, which follows Above, is never added, while First
// stays.
TEST_F(CatalogueCommands, CollisionEndsTheCommandAndKeepsEarlierAdditions) {
  // The second lies above ORVANE-TEST-MIB's module .1.3.6.1.4.1.40913.1.2.
  Run(R"({"cmd":12,"vmodule":[{"oid":".1.3.6.1.4.1.996","name":"First"},
                              {"oid":".1.3.6.1.4.1.40913.1","name":"Above"},
                              {"oid":".1.3.6.1.4.1.995","name":"Third"}]})");
  EXPECT_EQ(Added(), V{"First-VMIB .1.3.6.1.4.1.996"});
  EXPECT_EQ(Log(), (V{"MIB module 'First-VMIB(.1.3.6.1.4.1.996)' was loaded (0 traps) [VIRTUAL]",
                      "WARNING: MIB module '.1.3.6.1.4.1.40913.1' already loaded as "
                      "'ORVANE-TEST-MIB'"}));

  // The same module again, in another command.
  Run(R"({"cmd":12,"vmodule":[{"oid":"1.3.6.1.4.1.996","vtrap":[{"oid":"1.3.6.1.4.1.996.1"}]}]})");
  EXPECT_EQ(Added(), V{"First-VMIB .1.3.6.1.4.1.996"});
  EXPECT_EQ(Log().back(), "WARNING: MIB module '.1.3.6.1.4.1.996' already loaded as 'First-VMIB'");
  EXPECT_TRUE(Last().empty());
}

// None of these five commands adds a module or writes a log line. They are: elements sent as an
// object keyed "1" instead of an array, a command without "vmodule", an empty list, and cmd 11
// with a vmodule list.
TEST_F(CatalogueCommands, ElementsMissingAtTheirIndexAddNothing) {
  Run(R"({"cmd":12,"vmodule":{"1":{"oid":".1.3.6.1.4.1.994"}}})");
  Run(R"({"cmd":10,"mib":{"1":{"path":")" + Fixture("load/ORVANE-SPLIT-MIB.txt") + R"("}}})");
  Run(R"({"cmd":12})");
  Run(R"({"cmd":12,"vmodule":[]})");
  Run(R"({"cmd":11,"vmodule":[{"oid":".1.3.6.1.4.1.993"}]})");
  EXPECT_EQ(Added(), V{});
  EXPECT_EQ(Log(), V{});
}

}  // namespace
