// The start catalogue, built by the real SNMP library from real MIB files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "MibTest.h"

namespace {

using V = std::vector<std::string>;

// Compares the printed form, so AOID must carry the leading dot that ToString writes; gives the
// first match in catalogue order, or nullptr when no module prints as AOID.
const TSnmp::TModule* Find(const TSnmp::TModules& AModules, const std::string& AOID) {
  for (const TSnmp::TModule* module : AModules)
    if (module->OID.ToString() == AOID) return module;
  return nullptr;
}

class StartCatalogue : public TMibTest {
 protected:
  // The library is read from the test's MIB folder, so AddFixture and WriteFile calls must come
  // before Build; with EXPECT rather than ASSERT a null root is reported but the catalogue is
  // still built from it.
  TSnmp::TModules& Build() {
    Root = ReadLibrary();
    EXPECT_NE(Root, nullptr);
    Catalogue = std::make_unique<TSnmp::TModules>(Root);
    return *Catalogue;
  }
  // Kept so that tests can hand the library's root straight to FindMibTreeByMIB.
  tree* Root = nullptr;
  std::unique_ptr<TSnmp::TModules> Catalogue;
};

// The five generic traps under snmpTraps .1.3.6.1.6.3.1.1.5, numbered 1 to 5, in the "name oid"
// form that Traps() prints.
const char* const kGenericTraps[] = {
    "coldStart .1.3.6.1.6.3.1.1.5.1", "warmStart .1.3.6.1.6.3.1.1.5.2",
    "linkDown .1.3.6.1.6.3.1.1.5.3",  "linkUp .1.3.6.1.6.3.1.1.5.4",
    "authenticationFailure .1.3.6.1.6.3.1.1.5.5"};

// With no fixtures only SNMPv2-MIB is catalogued: the enterprise subtree is absent, so its warning
// is logged, while the snmpTraps tree is found and must log no warning.
TEST_F(StartCatalogue, StandardModulesOnly) {
  TSnmp::TModules& catalogue = Build();
  ASSERT_EQ(Modules(catalogue), V{"SNMPv2-MIB .1.3.6.1.6.3.1.1.5"});
  // Both sides are sorted because the order of traps within a module is not checked here.
  EXPECT_EQ(Sorted(Traps(*catalogue.front())),
            Sorted(V(std::begin(kGenericTraps), std::end(kGenericTraps))));
  EXPECT_TRUE(Logged("MIB module 'SNMPv2-MIB(.1.3.6.1.6.3.1.1.5)' was loaded (5 traps)"));
  EXPECT_TRUE(Logged("WARNING: Orvane MIB tree '.1.3.6.1.4.1.40913' not found"));
  EXPECT_FALSE(Logged("WARNING: snmpTraps MIB tree '.1.3.6.1.6.3.1.1.5' not found"));
}

TEST_F(StartCatalogue, EnterpriseModules) {
  AddFixture("ORVANE-TEST-MIB.txt");
  AddFixture("ORVANE-EXT-MIB.txt");
  TSnmp::TModules& catalogue = Build();
  // The standard module stays first; the enterprise modules after it are compared sorted, since
  // their order is not checked.
  EXPECT_EQ(Modules(catalogue).front(), "SNMPv2-MIB .1.3.6.1.6.3.1.1.5");
  ASSERT_EQ(Sorted(Modules(catalogue)), (V{"ORVANE-EXT-MIB .1.3.6.1.4.1.40913.3.0",
                                           "ORVANE-TEST-MIB .1.3.6.1.4.1.40913.1.2",
                                           "ORVANE-TEST-MIB .1.3.6.1.4.1.40913.2.0",
                                           "SNMPv2-MIB .1.3.6.1.6.3.1.1.5"}));
  // orvExtBeside is ORVANE-EXT-MIB's but sits beside ORVANE-TEST-MIB's
  // notifications: it takes that node's module. orvExtJoined's parent lies
  // below the module: it joins it, recorded as the module's OID and its own
  // number, after the node's own children.
  V notifications = Traps(*Find(catalogue, ".1.3.6.1.4.1.40913.1.2"));
  ASSERT_EQ(notifications.size(), 4u);
  EXPECT_EQ(notifications.back(), "orvExtJoined .1.3.6.1.4.1.40913.1.2.5");
  EXPECT_EQ(Sorted(notifications), (V{"orvExtBeside .1.3.6.1.4.1.40913.1.2.20",
                                      "orvExtJoined .1.3.6.1.4.1.40913.1.2.5",
                                      "orvTestChanged .1.3.6.1.4.1.40913.1.2.2",
                                      "orvTestStarted .1.3.6.1.4.1.40913.1.2.1"}));
  // SMIv1 enterprise E with traps 1 and 2: module E.0, traps E.0.1 and E.0.2.
  EXPECT_EQ(Sorted(Traps(*Find(catalogue, ".1.3.6.1.4.1.40913.2.0"))),
            (V{"orvTestV1Alarm .1.3.6.1.4.1.40913.2.0.1",
               "orvTestV1Clear .1.3.6.1.4.1.40913.2.0.2"}));
  // A single trap, so it is compared unsorted.
  EXPECT_EQ(Traps(*Find(catalogue, ".1.3.6.1.4.1.40913.3.0")),
            V{"orvExtStarted .1.3.6.1.4.1.40913.3.0.1"});

  // One line per walked node whose children held traps, naming the module
  // that took the last of them.
  const V log = Log();
  // Five lines for four modules: the .1.2 module is logged once with 3 traps and again with 4,
  // once orvExtJoined has joined it.
  EXPECT_EQ(Sorted(log),
            (V{"MIB module 'ORVANE-EXT-MIB(.1.3.6.1.4.1.40913.3.0)' was loaded (1 traps)",
               "MIB module 'ORVANE-TEST-MIB(.1.3.6.1.4.1.40913.1.2)' was loaded (3 traps)",
               "MIB module 'ORVANE-TEST-MIB(.1.3.6.1.4.1.40913.1.2)' was loaded (4 traps)",
               "MIB module 'ORVANE-TEST-MIB(.1.3.6.1.4.1.40913.2.0)' was loaded (2 traps)",
               "MIB module 'SNMPv2-MIB(.1.3.6.1.6.3.1.1.5)' was loaded (5 traps)"}));
  // Both lines are present once the sorted check passes; comparing their iterators shows that the
  // 3-trap line comes earlier in the log than the 4-trap line.
  EXPECT_LT(std::find(log.begin(), log.end(),
                      "MIB module 'ORVANE-TEST-MIB(.1.3.6.1.4.1.40913.1.2)' was loaded (3 traps)"),
            std::find(log.begin(), log.end(),
                      "MIB module 'ORVANE-TEST-MIB(.1.3.6.1.4.1.40913.1.2)' was loaded (4 traps)"));
}

TEST_F(StartCatalogue, TreeLookups) {
  AddFixture("ORVANE-TEST-MIB.txt");
  AddFixture("ORVANE-EXT-MIB.txt");
  TSnmp::TModules& catalogue = Build();
  tree* root = Root;
  // The first node of a module, depth first: ORVANE-EXT-MIB's group below
  // ORVANE-TEST-MIB's notifications comes before its own subtree.
  tree* ext = catalogue.FindMibTreeByMIB(root, "ORVANE-EXT-MIB");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(TSnmp::TOID(ext).ToString(), ".1.3.6.1.4.1.40913.1.2.10");
  tree* test = catalogue.FindMibTreeByMIB(root, "ORVANE-TEST-MIB");
  ASSERT_NE(test, nullptr);
  // ORVANE-TEST-MIB's first node is the enterprise node itself, above all its groups.
  EXPECT_EQ(TSnmp::TOID(test).ToString(), ".1.3.6.1.4.1.40913");
  // The name must match as a whole: a prefix, an unknown name and a null root each give nullptr.
  EXPECT_EQ(catalogue.FindMibTreeByMIB(root, "ORVANE-TEST"), nullptr);
  EXPECT_EQ(catalogue.FindMibTreeByMIB(root, "NO-SUCH-MIB"), nullptr);
  EXPECT_EQ(catalogue.FindMibTreeByMIB(nullptr, "ORVANE-TEST-MIB"), nullptr);
}

// A module that defines the enterprise node with nothing below it is treated as if the node were
// absent: only SNMPv2-MIB is catalogued, and the same warning is logged.
TEST_F(StartCatalogue, EnterpriseNodeWithoutChildrenIsNotFound) {
  WriteFile("mibs/ORVANE-BARE-MIB.txt",
            "ORVANE-BARE-MIB DEFINITIONS ::= BEGIN\n"
            "IMPORTS enterprises FROM SNMPv2-SMI;\n"
            "orvane OBJECT IDENTIFIER ::= { enterprises 40913 }\n"
            "END\n");
  TSnmp::TModules& catalogue = Build();
  EXPECT_EQ(catalogue.size(), 1u);
  EXPECT_TRUE(Logged("WARNING: Orvane MIB tree '.1.3.6.1.4.1.40913' not found"));
}

// A subtree holding only an object type adds no module and adds no line beyond the standard
// module's.
TEST_F(StartCatalogue, SubtreeWithoutTrapsWritesNoLine) {
  WriteFile("mibs/ORVANE-QUIET-MIB.txt",
            "ORVANE-QUIET-MIB DEFINITIONS ::= BEGIN\n"
            "IMPORTS OBJECT-TYPE, Integer32, enterprises FROM SNMPv2-SMI;\n"
            "orvane OBJECT IDENTIFIER ::= { enterprises 40913 }\n"
            "orvQuiet OBJECT IDENTIFIER ::= { orvane 7 }\n"
            "orvQuietLevel OBJECT-TYPE SYNTAX Integer32 MAX-ACCESS read-only\n"
            "  STATUS current DESCRIPTION \"x\" ::= { orvQuiet 1 }\n"
            "END\n");
  TSnmp::TModules& catalogue = Build();
  EXPECT_EQ(catalogue.size(), 1u);
  EXPECT_EQ(Log(), V{"MIB module 'SNMPv2-MIB(.1.3.6.1.6.3.1.1.5)' was loaded (5 traps)"});
}

// The library builds trees as deep as a file chains its definitions; the
// walks stop where no OID the library handles can reach.
TEST_F(StartCatalogue, DeepChainDoesNotExhaustTheStack) {
  std::string text =
      "ORVANE-DEEP-MIB DEFINITIONS ::= BEGIN\n"
      "IMPORTS NOTIFICATION-TYPE, enterprises FROM SNMPv2-SMI;\n"
      "orvane OBJECT IDENTIFIER ::= { enterprises 40913 }\n"
      "deep0 OBJECT IDENTIFIER ::= { orvane 8 }\n"
      "shallowNote NOTIFICATION-TYPE STATUS current DESCRIPTION \"x\" ::= { deep0 1 }\n";
  // deep0 is .1.3.6.1.4.1.40913.8, and each deepN hangs at arc 2 below deepN-1, so deepNote sits
  // about 20000 arcs deep, while shallowNote is simply .8.1.
  const int levels = 20000;
  for (int i = 1; i < levels; i++)
    text += "deep" + std::to_string(i) + " OBJECT IDENTIFIER ::= { deep" + std::to_string(i - 1) +
            " 2 }\n";
  text += "deepNote NOTIFICATION-TYPE STATUS current DESCRIPTION \"x\" ::= { deep" +
          std::to_string(levels - 1) + " 1 }\nEND\n";
  WriteFile("mibs/ORVANE-DEEP-MIB.txt", text);
  TSnmp::TModules& catalogue = Build();
  // The module is recorded at deep0's OID, .8, with shallowNote as its only trap; deepNote lies
  // past the depth the walk reaches.
  ASSERT_EQ(Modules(catalogue),
            (V{"SNMPv2-MIB .1.3.6.1.6.3.1.1.5", "ORVANE-DEEP-MIB .1.3.6.1.4.1.40913.8"}));
  EXPECT_EQ(Traps(*catalogue.back()), V{"shallowNote .1.3.6.1.4.1.40913.8.1"});
  // A lookup that misses walks the whole tree and must still return.
  EXPECT_EQ(catalogue.FindMibTreeByMIB(Root, "NO-SUCH-MIB"), nullptr);
}

}  // namespace
