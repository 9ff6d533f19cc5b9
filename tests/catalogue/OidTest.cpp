// OID values and the catalogue's prefix rule, on modules made by hand.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Snmp.h"

namespace {

// Each text is split at dots. Empty parts are dropped, so "1..3.6." gives .1.3.6. A part with no
// leading number reads as 0, so "1.x.3" gives .1.0.3 and "abc" gives .0. A leading space or sign
// and trailing letters are accepted, and "-1" wraps to 4294967295. The empty OID is written as
// ".".
TEST(Oid, TextForms) {
  const struct {
    const char* text;
    const char* written;
    size_t size;
  } cases[] = {
      {"", ".", 0},
      {".", ".", 0},
      {"...", ".", 0},
      {".1.3.6", ".1.3.6", 3},
      {"1.3.6", ".1.3.6", 3},
      {"1..3.6.", ".1.3.6", 3},
      {".1.3..6.", ".1.3.6", 3},
      {"1.x.3", ".1.0.3", 3},
      {"-1", ".4294967295", 1},
      {"4294967295", ".4294967295", 1},
      {" 7.+8.12abc", ".7.8.12", 3},
      {"abc", ".0", 1},
  };
  for (const auto& c : cases) {
    const TSnmp::TOID oid{std::string(c.text)};
    EXPECT_EQ(oid.ToString(), c.written) << "text '" << c.text << "'";
    EXPECT_EQ(oid.size(), c.size) << "text '" << c.text << "'";
  }
  // Checks that the wrapped value is stored as that number, not only written as it.
  EXPECT_EQ(TSnmp::TOID(std::string("-1"))[0], 4294967295UL);
  EXPECT_EQ(TSnmp::TOID::ToString(TSnmp::TOID()), ".");
}

// Long OIDs and the widest sub-identifiers are written whole.
TEST(Oid, TextOfLongOids) {
  // Uses lengths on both sides of 12 and well past it. The i % 3 pattern cycles ULONG_MAX,
  // 4294967295 and i itself, so neither a long OID nor a wide sub-identifier may be cut short.
  for (size_t n : {1, 11, 12, 13, 128, 300}) {
    std::vector<oid> ids;
    std::string expected;
    for (size_t i = 0; i < n; ++i) {
      ids.push_back(i % 3 == 0 ? ULONG_MAX : i % 3 == 1 ? 4294967295UL : i);
      expected += "." + std::to_string(ids.back());
    }
    EXPECT_EQ(TSnmp::TOID::ToString(ids.data(), ids.size()), expected) << n;
    EXPECT_EQ(TSnmp::TOID(ids.data(), ids.size()).ToString(), expected) << n;
  }
}

TEST(Oid, Constants) {
  EXPECT_EQ(TSnmp::TOID::orvane.ToString(), ".1.3.6.1.4.1.40913");
  EXPECT_EQ(TSnmp::TOID::snmpTrapOID.ToString(), ".1.3.6.1.6.3.1.1.4.1.0");
  EXPECT_EQ(TSnmp::TOID::snmpTraps.ToString(), ".1.3.6.1.6.3.1.1.5");
}

// FindPrefix counts the leading sub-identifiers both OIDs share, and gives -1 when either side is
// empty, even when both are. Compare gives -1, 0 or 1, puts a prefix before its extensions and
// compares values unsigned.
TEST(Oid, FindPrefixAndCompare) {
  const struct {
    const char* a;
    const char* b;
    int prefix;
    int order;
  } cases[] = {
      {"", ".1", -1, -1},
      {".1", "", -1, 1},
      {"", "", -1, 0},
      {".1.3", ".2.3", 0, -1},
      {".1.3.6", ".1.3.7", 2, -1},
      {".1.3", ".1.3.6.1", 2, -1},
      {".1.3.6.1", ".1.3", 2, 1},
      {".1.3.6", ".1.3.6", 3, 0},
      {".1.4294967295", ".1.2", 1, 1},  // unsigned order
  };
  for (const auto& c : cases) {
    TSnmp::TOID a{std::string(c.a)}, b{std::string(c.b)};
    // The member and static forms must agree on every case.
    EXPECT_EQ(a.FindPrefix(b.data(), b.size()), c.prefix) << c.a << " / " << c.b;
    EXPECT_EQ(TSnmp::TOID::FindPrefix(a, b.data(), b.size()), c.prefix) << c.a << " / " << c.b;
    EXPECT_EQ(a.Compare(b), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(TSnmp::TOID::Compare(a, b.data(), b.size()), c.order) << c.a << " / " << c.b;
  }
}

// A catalogue without a MIB tree, filled by hand.
class PrefixRule : public ::testing::Test {
 protected:
  // The catalogue is built with a null tree, so it holds only what Add puts in.
  void SetUp() override { Catalogue = std::make_unique<TSnmp::TModules>(nullptr); }
  TSnmp::TModule* Add(const std::string& AName, const std::string& AOID) {
    Catalogue->push_back(new TSnmp::TModule(Catalogue.get(), AName, AOID));
    return Catalogue->back();
  }
  std::vector<std::string> Matches(const std::string& AOID, size_t APrefixLen) {
    std::vector<std::string> names;
    const TSnmp::TOID oid(AOID);
    for (const auto& match : Catalogue->GetModulesByPrefix(oid, APrefixLen)) {
      EXPECT_EQ(match.second, oid) << "each match carries the given OID";
      names.push_back(match.first->MIBName);
    }
    return names;
  }
  std::unique_ptr<TSnmp::TModules> Catalogue;
};

TEST_F(PrefixRule, Cases) {
  // Two modules share .1.3.6.1.4.1.999.0, to show that duplicates both match, in the order they
  // were added; "empty" has no sub-identifiers at all.
  Add("generic", ".1.3.6.1.6.3.1.1.5");
  Add("e999", ".1.3.6.1.4.1.999.0");
  Add("enterprises", ".1.3.6.1.4.1");
  Add("empty", "");
  Add("e999-again", ".1.3.6.1.4.1.999.0");
  using V = std::vector<std::string>;
  // 0: the module's whole OID leads the given one or equals it.
  EXPECT_EQ(Matches(".1.3.6.1.6.3.1.1.5.3", 0), V{"generic"});
  EXPECT_EQ(Matches(".1.3.6.1.6.3.1.1.5", 0), V{"generic"});
  EXPECT_EQ(Matches(".1.3.6.1.6.3.1.1", 0), V{});
  // e999, e999-again and enterprises all lead the given OID. They come in catalogue order, not
  // ordered by length.
  EXPECT_EQ(Matches(".1.3.6.1.4.1.999.0.7", 0), (V{"e999", "enterprises", "e999-again"}));
  // The given OID's length: modules at or below it.
  EXPECT_EQ(Matches(".1.3.6.1.4.1.999", 7), (V{"e999", "e999-again"}));
  // Length 6 is the OID's own size. e999 and e999-again share all 6 sub-identifiers, and so does
  // enterprises, which equals it; generic shares only 4.
  EXPECT_EQ(Matches(".1.3.6.1.4.1", 6), (V{"e999", "enterprises", "e999-again"}));
  // Any other length: exactly that many shared sub-identifiers.
  EXPECT_EQ(Matches(".1.3.6.1.9", 4), (V{"generic", "e999", "enterprises", "e999-again"}));
  // generic shares only four sub-identifiers, so it drops out. The others share five and count,
  // even though they differ after that.
  EXPECT_EQ(Matches(".1.3.6.1.4.2", 5), (V{"e999", "enterprises", "e999-again"}));
  // Length 9 is generic's whole OID, so this works like length 0 for it.
  EXPECT_EQ(Matches(".1.3.6.1.6.3.1.1.5", 9), V{"generic"});
  // The empty OID, and the module with the empty OID, never match.
  EXPECT_EQ(Matches("", 0), V{});
  // A nonzero length still finds nothing, since FindPrefix gives -1 when a side is empty.
  EXPECT_EQ(Matches("", 3), V{});

  // Gives the first match in catalogue order: e999 comes before enterprises and e999-again.
  EXPECT_EQ(Catalogue->GetModuleByPrefix(TSnmp::TOID(".1.3.6.1.4.1.999.0.1"), 0)->MIBName,
            "e999");
  // .1.3.6.1.7 shares at most four sub-identifiers with any module, so none reaches five and the
  // result is null.
  EXPECT_EQ(Catalogue->GetModuleByPrefix(TSnmp::TOID(".1.3.6.1.7"), 5), nullptr);
}

// The catalogue's index answers as a walk over every module with the rule
// itself would: the same modules in catalogue order, for OIDs drawn from few
// sub-identifiers so that they lead, equal and follow one another often;
// modules are added between the lookups, some straight into the list.
TEST_F(PrefixRule, IndexAnswersAsTheWalk) {
  // A fixed seed keeps every run drawing the same OIDs.
  std::mt19937 random(24);
  auto draw = [&](size_t AMaxLen) {
    // The length runs from 0 to AMaxLen inclusive. About a third of the sub-identifiers are
    // 4294967295 and the rest are 0..2, so OIDs share prefixes often and the unsigned order comes
    // into play.
    std::vector<oid> ids(random() % (AMaxLen + 1));
    for (oid& id : ids) id = random() % 3 == 0 ? 4294967295UL : random() % 3;
    return TSnmp::TOID(ids.data(), ids.size());
  };
  auto walk = [&](const TSnmp::TOID& AOID, size_t APrefixLen) {
    std::vector<TSnmp::TModule*> found;
    for (TSnmp::TModule* module : *Catalogue) {
      const int common = module->OID.FindPrefix(AOID.data(), AOID.size());
      // Length 0 means the module's whole OID must be shared.
      const size_t want = APrefixLen ? APrefixLen : module->OID.size();
      // A common count of -1, from an empty side, never matches.
      if (common >= 0 && static_cast<size_t>(common) == want) found.push_back(module);
    }
    return found;
  };
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 10; ++i) {
      auto* module = new TSnmp::TModule(Catalogue.get(), "m", "");
      module->OID = draw(5);
      // Odd-numbered modules go in through Append and even-numbered ones through push_back; the
      // lookups must see both.
      if (i % 2) Catalogue->Append(module);
      else Catalogue->push_back(module);
    }
    for (int q = 0; q < 50; ++q) {
      const TSnmp::TOID oid = draw(6);
      // Each OID is tried with length 0, its own size and a random length from 0 to 6, which may
      // exceed its size.
      for (size_t len : {size_t(0), oid.size(), size_t(random() % 7)}) {
        std::vector<TSnmp::TModule*> got;
        for (const auto& match : Catalogue->GetModulesByPrefix(oid, len)) got.push_back(match.first);
        const std::vector<TSnmp::TModule*> want = walk(oid, len);
        ASSERT_EQ(got, want) << oid.ToString() << " prefix length " << len;
        // GetModuleByPrefix must give the first module the walk found, or null when it found none.
        ASSERT_EQ(Catalogue->GetModuleByPrefix(oid, len), want.empty() ? nullptr : want.front());
      }
    }
  }
}

// Lookup by name is exact and case-sensitive, and two modules may share a name.
TEST_F(PrefixRule, NamesAreNotUnique) {
  Add("SAME", ".1.3.6.1.4.1.1");
  Add("SAME", ".1.3.6.1.4.1.2");
  EXPECT_TRUE(Catalogue->IfExistsMIB("SAME"));
  EXPECT_FALSE(Catalogue->IfExistsMIB("same"));
  EXPECT_FALSE(Catalogue->IfExistsMIB("SAM"));
  EXPECT_EQ(Catalogue->size(), 2u);
}

}  // namespace
