// Loading MIB files by path into a running catalogue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "MibTest.h"

namespace {

using V = std::vector<std::string>;

class LoadMib : public TMibTest {
 protected:
  // The start catalogue of the standard modules plus the given fixtures.
  TSnmp::TModules& Start(const V& AFixtures = {"ORVANE-TEST-MIB.txt", "ORVANE-EXT-MIB.txt"}) {
    // Fixtures are written before the library is read, so they are part of the start catalogue.
    for (const std::string& name : AFixtures) AddFixture(name);
    Catalogue = std::make_unique<TSnmp::TModules>(ReadLibrary());
    // The start's log lines are removed, so Log() shows only what the test's own loads write.
    std::filesystem::remove(Dir + "test.log");
    return *Catalogue;
  }
  const TSnmp::TModule* Find(const std::string& AOID) const {
    for (const TSnmp::TModule* module : *Catalogue)
      if (module->OID.ToString() == AOID) return module;
    return nullptr;
  }
  std::unique_ptr<TSnmp::TModules> Catalogue;
};

// A missing path returns false, logs one error naming that path, and adds no module.
TEST_F(LoadMib, MissingFile) {
  TSnmp::TModules& catalogue = Start();
  const size_t before = catalogue.size();
  EXPECT_FALSE(catalogue.LoadMIB(Dir + "NO-SUCH-MIB.txt"));
  EXPECT_EQ(Log(), V{"ERROR: MIB file not found: " + Dir + "NO-SUCH-MIB.txt"});
  EXPECT_EQ(catalogue.size(), before);
}

// The split fixture loads as one module with one trap; loading the same path again is refused with
// a warning, and it neither adds a module nor duplicates the trap.
TEST_F(LoadMib, SplitModuleNameLineAndTheSameFileTwice) {
  TSnmp::TModules& catalogue = Start();
  const std::string path = Fixture("load/ORVANE-SPLIT-MIB.txt");
  ASSERT_TRUE(catalogue.LoadMIB(path));
  EXPECT_EQ(Modules(catalogue).back(), "ORVANE-SPLIT-MIB .1.3.6.1.4.1.40913.5");
  EXPECT_EQ(Traps(*catalogue.back()), V{"orvSplitReady .1.3.6.1.4.1.40913.5.1"});
  EXPECT_EQ(Log(), V{"MIB module 'ORVANE-SPLIT-MIB(.1.3.6.1.4.1.40913.5)' was loaded (1 traps)"});

  const size_t before = catalogue.size();
  EXPECT_FALSE(catalogue.LoadMIB(path));
  EXPECT_EQ(Log().back(), "WARNING: MIB module 'ORVANE-SPLIT-MIB' already loaded");
  EXPECT_EQ(catalogue.size(), before);
  EXPECT_EQ(catalogue.back()->size(), 1u);
}

TEST_F(LoadMib, ModuleNameFromItsHeaderLine) {
  TSnmp::TModules& catalogue = Start();
  // Formatted with the node name, its arc number, then the node twice more; the header line is put
  // in front of it.
  const char* const body =
      "IMPORTS NOTIFICATION-TYPE FROM SNMPv2-SMI orvane FROM ORVANE-TEST-MIB;\n"
      "%s OBJECT IDENTIFIER ::= { orvane %d }\n"
      "%sReady NOTIFICATION-TYPE STATUS current DESCRIPTION \"x\" ::= { %s 1 }\n"
      "END\n";
  // The header may be separated by a tab, may start with spaces, or may be spread over lines after
  // a comment and a blank line; in every case the module name is still read from it.
  const struct {
    const char* module;
    const char* header;
    const char* node;
    int number;
  } cases[] = {
      {"ORVANE-TAB-MIB", "ORVANE-TAB-MIB\tDEFINITIONS ::= BEGIN\n", "orvTab", 11},
      {"ORVANE-LEAD-MIB", "  ORVANE-LEAD-MIB DEFINITIONS ::= BEGIN\n", "orvLead", 12},
      {"ORVANE-SPLIT2-MIB", "-- a comment\n\nORVANE-SPLIT2-MIB\nDEFINITIONS ::=\nBEGIN\n",
       "orvSplit2", 13},
  };
  for (const auto& c : cases) {
    char text[1024];
    // For orvTab and 11, this gives orvTab ::= { orvane 11 } and orvTabReady ::= { orvTab 1 }, so
    // the module is .1.3.6.1.4.1.40913.11 and the trap is .11.1.
    snprintf(text, sizeof(text), body, c.node, c.number, c.node, c.node);
    ASSERT_TRUE(catalogue.LoadMIB(WriteFile(std::string(c.module) + ".txt", c.header + std::string(text))))
        << c.module;
    const std::string oid = ".1.3.6.1.4.1.40913." + std::to_string(c.number);
    EXPECT_EQ(Modules(catalogue).back(), c.module + (" " + oid));
    EXPECT_EQ(Traps(*catalogue.back()), V{c.node + ("Ready " + oid + ".1")});
  }
}

// ORVANE-COPY-MIB only redefines nodes that ORVANE-TEST-MIB already names, so no node carries its
// module name: the load returns false, logs one error, and adds nothing.
TEST_F(LoadMib, OidAlreadyNamedByAnotherModule) {
  TSnmp::TModules& catalogue = Start();
  const size_t before = catalogue.size();
  EXPECT_FALSE(catalogue.LoadMIB(WriteFile("ORVANE-COPY-MIB.txt",
                                           "ORVANE-COPY-MIB DEFINITIONS ::= BEGIN\n"
                                           "IMPORTS enterprises FROM SNMPv2-SMI;\n"
                                           "orvane OBJECT IDENTIFIER ::= { enterprises 40913 }\n"
                                           "orvaneTest OBJECT IDENTIFIER ::= { orvane 1 }\n"
                                           "END\n")));
  EXPECT_EQ(Log(), V{"ERROR: MIB module 'ORVANE-COPY-MIB' not found (probably OID was already "
                     "loaded with different module name)"});
  EXPECT_EQ(catalogue.size(), before);
}

// ORVANE-UPPER-MIB is read at start and names the enterprise node.
// ORVANE-TEST-MIB loaded later is found at its first own node, so only the
// traps below that node are loaded (which one comes first is the library's
// order). Loading ORVANE-UPPER-MIB by path then walks the whole enterprise
// subtree: the traps already loaded are added a second time.
TEST_F(LoadMib, ModuleAboveLoadedTraps) {
  // At start the upper fixture adds no trap module, so only SNMPv2-MIB is catalogued.
  TSnmp::TModules& catalogue = Start({"load/ORVANE-UPPER-MIB.txt"});
  ASSERT_EQ(catalogue.size(), 1u);
  // ORVANE-TEST-MIB loaded by path adds one module holding the two traps found below its first own
  // node.
  ASSERT_TRUE(catalogue.LoadMIB(Fixture("ORVANE-TEST-MIB.txt")));
  ASSERT_EQ(catalogue.size(), 2u);
  const TSnmp::TModule* first = catalogue.back();
  const V loaded = Traps(*first);
  ASSERT_EQ(loaded.size(), 2u);

  ASSERT_TRUE(catalogue.LoadMIB(Fixture("load/ORVANE-UPPER-MIB.txt")));
  V twice = loaded;
  twice.insert(twice.end(), loaded.begin(), loaded.end());
  // Each of the two traps is now present twice, four in all, matching the log line below.
  EXPECT_EQ(Sorted(Traps(*first)), Sorted(twice));
  EXPECT_TRUE(Logged("MIB module 'ORVANE-TEST-MIB(" + first->OID.ToString() +
                     ")' was loaded (4 traps)"));
  // Both trap groups are in now, named after their parents' module.
  EXPECT_EQ(Sorted(Modules(catalogue)), (V{"ORVANE-TEST-MIB .1.3.6.1.4.1.40913.1.2",
                                           "ORVANE-TEST-MIB .1.3.6.1.4.1.40913.2.0",
                                           "SNMPv2-MIB .1.3.6.1.6.3.1.1.5"}));
}

// Whatever a client names as a MIB file, the load ends at once with its one
// error line, which names the path and quotes nothing of the file: not in
// the log, not on standard output, not in the library's messages on
// standard error.
TEST_F(LoadMib, NoFileContentsReachAnyOutput) {
  TSnmp::TModules& catalogue = Start();
  const size_t before = catalogue.size();
  // Set so that a marker would appear in /proc/self/environ if that file were ever read out.
  setenv("ORV_TEST_SECRET", "Hush-Env-Value", 1);

  // A shadow-style file readable only by its owner; none of its words may appear in any output.
  const std::string shadow = WriteFile("shadow",
                                       "root:$6$Hush1Salt$Hush1HashValue:19000:0:99999:7:::\n"
                                       "daemon:*:19000:0:99999:7:::\n");
  ASSERT_EQ(chmod(shadow.c_str(), 0600), 0);
  std::string binary;
  // 2000 bytes from a fixed formula, to serve as non-text content.
  for (int i = 0; i < 2000; i++) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  const std::string fifo = Dir + "fifo.txt";
  // Opening a FIFO for reading would block, so it must be refused before it is opened as a MIB.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A valid header followed by 3000 spaces puts this file past the 3000-byte bound set below.
  const std::string big = WriteFile("ORVANE-BIG-MIB.txt", "ORVANE-BIG-MIB DEFINITIONS ::= BEGIN\n" +
                                                               std::string(3000, ' ') + "\nEND\n");
  const std::string notModule = "ERROR: MIB file is not a MIB module: ";
  const std::string notRegular = "ERROR: MIB file is not a regular file: ";
  // Files under /proc report size 0, so they get the size-0 line, as an empty file does.
  const std::string sizeZero = "ERROR: MIB file has size 0: ";
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {shadow, notModule + shadow},
      {"/proc/self/environ", sizeZero + "/proc/self/environ"},
      {"/proc/self/status", sizeZero + "/proc/self/status"},
      {WriteFile("binary.txt", binary), notModule + Dir + "binary.txt"},
      {WriteFile("zeros.txt", std::string(2000, '\0')), notModule + Dir + "zeros.txt"},
      // Module-like first words that the library then cannot parse.
      {WriteFile("conf.txt", "Include Hush2Word { Hush3Word }\n"), notModule + Dir + "conf.txt"},
      {WriteFile("header.txt", "HUSH-MIB DEFINITIONS ::= BEGIN\nHush4Word ::= ::= Hush5Word\n"),
       notModule + Dir + "header.txt"},
      // First words that are no module reference.
      {WriteFile("lower.txt", "hush-MIB DEFINITIONS ::= BEGIN\nEND\n"), notModule + Dir + "lower.txt"},
      {WriteFile("double.txt", "HUSH--MIB DEFINITIONS ::= BEGIN\nEND\n"), notModule + Dir + "double.txt"},
      {WriteFile("trail.txt", "HUSH-MIB- DEFINITIONS ::= BEGIN\nEND\n"), notModule + Dir + "trail.txt"},
      {WriteFile("long.txt", "H" + std::string(64, 'u') + " DEFINITIONS ::= BEGIN\nEND\n"),
       notModule + Dir + "long.txt"},
      {WriteFile("empty.txt", ""), sizeZero + Dir + "empty.txt"},
      {Dir, notRegular + Dir},
      {fifo, notRegular + fifo},
      {"/dev/zero", notRegular + "/dev/zero"},
      {Dir + "no\nsuch\x1b[2J", "ERROR: MIB file not found: " + Dir + "no\\x0asuch\\x1b[2J"},
      {big, "ERROR: MIB file is larger than 3000 bytes: " + big},
  };
  // MaxMibFileSize is a static shared by every catalogue, so it is set only around this loop and
  // put back to 16 MiB afterwards.
  TSnmp::TModules::MaxMibFileSize = 3000;
  // gtest failure messages would land in the captured streams, so the results are kept here and
  // checked only after capture ends.
  std::vector<std::pair<bool, V>> results;  // checked once the output is no longer captured
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The log is cleared before each path, so each entry in results holds that path's lines alone.
  for (const auto& c : cases) {
    std::filesystem::remove(Dir + "test.log");
    const bool loaded = catalogue.LoadMIB(c.path);
    results.emplace_back(loaded, Log());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  TSnmp::TModules::MaxMibFileSize = 16 * 1024 * 1024;
  for (size_t i = 0; i < results.size(); i++) {
    EXPECT_FALSE(results[i].first) << cases[i].path;
    EXPECT_EQ(results[i].second, V{cases[i].line}) << cases[i].path;
  }
  EXPECT_EQ(catalogue.size(), before);
  // None of these words from the files may appear on standard output or standard error.
  for (const char* secret : {"Hush", "root", "daemon", "Include", "DEFINITIONS"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret << " in: " << out;
    EXPECT_EQ(err.find(secret), std::string::npos) << secret << " in: " << err;
  }
}

// The size bound lets a file of exactly that size through.
TEST_F(LoadMib, FileAtTheSizeBoundLoads) {
  TSnmp::TModules& catalogue = Start();
  const std::string path = Fixture("load/ORVANE-SPLIT-MIB.txt");
  // The bound equals the file's own size, and the load still succeeds, so a file of exactly the
  // limit is accepted.
  TSnmp::TModules::MaxMibFileSize = std::filesystem::file_size(path);
  EXPECT_TRUE(catalogue.LoadMIB(path));
  TSnmp::TModules::MaxMibFileSize = 16 * 1024 * 1024;
  EXPECT_EQ(Log(), V{"MIB module 'ORVANE-SPLIT-MIB(.1.3.6.1.4.1.40913.5)' was loaded (1 traps)"});
}

// The lines counter starts at 4, covering the header, IMPORTS, orvBig and the final lines; groups
// orvBigG sit at .6.G, each with up to 99 children that carry a 40-character comment, until about
// 100000 lines are written.
TEST_F(LoadMib, HundredThousandLines) {
  TSnmp::TModules& catalogue = Start();
  std::string text =
      "ORVANE-BIG-MIB DEFINITIONS ::= BEGIN\n"
      "IMPORTS NOTIFICATION-TYPE FROM SNMPv2-SMI orvane FROM ORVANE-TEST-MIB;\n"
      "orvBig OBJECT IDENTIFIER ::= { orvane 6 }\n";
  int lines = 4;
  for (int g = 1; lines < 100000; g++) {
    const std::string group = "orvBig" + std::to_string(g);
    text += group + " OBJECT IDENTIFIER ::= { orvBig " + std::to_string(g) + " }\n";
    lines++;
    for (int k = 1; k < 100 && lines < 100000; k++, lines++)
      text += group + "x" + std::to_string(k) + " OBJECT IDENTIFIER ::= { " + group + " " +
              std::to_string(k) + " } -- " + std::string(40, 'c') + "\n";
  }
  // The one trap hangs at arc 0 below orvBig1, so the module is logged at .6.1 with 1 trap.
  text += "orvBigReady NOTIFICATION-TYPE STATUS current DESCRIPTION \"x\" ::= { orvBig1 0 }\nEND\n";
  ASSERT_TRUE(catalogue.LoadMIB(WriteFile("ORVANE-BIG-MIB.txt", text)));
  EXPECT_EQ(Log(), V{"MIB module 'ORVANE-BIG-MIB(.1.3.6.1.4.1.40913.6.1)' was loaded (1 traps)"});
}

}  // namespace
