// A decoded trap cut to one frame: the cuts decided on the values' lengths
// give the same text, result and warning as cutting the longest value and
// writing the whole text again after every cut, on thousands of generated
// traps.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "LogCapture.h"
#include "SnmpFit.h"
#include "StrictJson.h"
#include "orvctrl/Persist/PersistText.h"
#include "share/Control/Commands.h"

namespace {

// The fit as it was: one pass over every value and one whole text per cut.
bool ReferenceFit(orvsnmp::TCommand& ACmd, std::string& AText, size_t AMax) {
  bool cut = false;
  while (AText.size() > AMax) {
    orvsnmp::TValue* longest = nullptr;
    size_t longestLen = 0;
    for (int t = 0; t < ACmd.trap_size(); ++t) {
      orvsnmp::TTrap* trap = ACmd.trap(t);
      for (int v = 0; trap && v < trap->value_size(); ++v) {
        orvsnmp::TValue* value = trap->value(v);
        if (value && value->s().size() > longestLen) {
          longest = value;
          longestLen = value->s().size();
        }
      }
    }
    if (!longest || longestLen == 0) return false;
    std::string s = longest->s();
    size_t excess = AText.size() - AMax;
    longest->set_s(s.substr(0, orvpersist::JsonCutLength(s, excess < s.size() ? s.size() - excess : 0)));
    AText.clear();
    if (!ACmd.SerializeToString(&AText, false)) return false;
    cut = true;
  }
  if (cut) orvctrl::Debug(4, "WARNING: Trap values cut to fit one message of %zu bytes", AMax);
  return true;
}

// An "s" of escaped text: plain characters, escapes, a surrogate pair and
// UTF-8, so that a cut has boundaries to respect.
std::string RandomS(std::mt19937& ARnd, size_t ALen) {
  static const char* pieces[] = {"a", "b", "7", " ", "\\\"", "\\\\", "\\u00e9", "\\n",
                                 "\\ud83d\\ude00", "\xc3\xa9", "\xe2\x82\xac"};
  std::string s;
  while (s.size() < ALen) s += pieces[ARnd() % (sizeof(pieces) / sizeof(pieces[0]))];
  return s;
}

// A decoded trap of ATraps elements with random values; some values have no
// "s", some have the same length as others.
void Build(std::mt19937& ARnd, orvsnmp::TCommand& ACmd, int ATraps) {
  ACmd.set_cmd(1);
  for (int t = 0; t < ATraps; ++t) {
    orvsnmp::TTrap* trap = ACmd.add_trap();
    trap->set_name("t" + std::to_string(t));
    trap->set_oid(".1.3.6.1.4.1.40913.2.0.1");
    trap->set_version(1);
    orvsnmp::TSrc* src = trap->add_src();
    src->set_mib("ORVANE-TEST-MIB");
    src->set_oid(".1.3.6.1.4.1.40913.2.0");
    src->set_ip("127.0.0.1");
    src->set_port(162);
    const int values = ARnd() % 30;
    const size_t common = ARnd() % 200;
    for (int v = 0; v < values; ++v) {
      orvsnmp::TValue* value = trap->add_value();
      value->set_oid(".1.3.6.1.4.1.40913.1.1." + std::to_string(v));
      switch (ARnd() % 4) {
        case 0: break;  // no "s"
        case 1: value->set_s(RandomS(ARnd, common)); break;
        default: value->set_s(RandomS(ARnd, ARnd() % 400));
      }
      if (ARnd() % 3 == 0) value->set_i(v);
    }
  }
}

TEST(FitOneFrame, SameCutsAsCuttingTheLongestValueAgainAndAgain) {
  TLogCapture log;
  std::mt19937 rnd(65531);
  int cutCases = 0, failedCases = 0;
  for (int n = 0; n < 600; ++n) {
    const uint32_t seed = rnd();
    const int traps = 1 + rnd() % 3;
    orvsnmp::TCommand ref, fit;
    std::mt19937 a(seed), b(seed);
    Build(a, ref, traps);
    Build(b, fit, traps);
    std::string refText, fitText;
    ASSERT_TRUE(ref.SerializeToString(&refText, false));
    ASSERT_TRUE(fit.SerializeToString(&fitText, false));
    ASSERT_EQ(refText, fitText);
    // limits above the text, inside it, and below what any cut can reach
    const size_t max = rnd() % 5 == 0 ? refText.size() + rnd() % 10 : rnd() % (refText.size() + 1);

    const bool refOk = ReferenceFit(ref, refText, max);
    const std::vector<std::string> refLog = log.Take();
    size_t smallest = 0;
    const bool fitOk = orvsnmp::FitOneFrame(fit, fitText, max, smallest);
    const std::vector<std::string> fitLog = log.Take();
    ASSERT_EQ(refOk, fitOk) << n;
    ASSERT_EQ(refLog, fitLog) << n;
    if (refOk) {
      ASSERT_EQ(refText, fitText) << n;
      ASSERT_LE(fitText.size(), max);
      ASSERT_TRUE(strictjson::IsStrictJson(fitText)) << fitText;
    } else {
      // the error line names the size of the text with every cut made
      ASSERT_EQ(refText.size(), smallest) << n;
    }
    cutCases += refOk && !refLog.empty();
    failedCases += !refOk;
  }
  // both outcomes were tried often
  EXPECT_GT(cutCases, 100);
  EXPECT_GT(failedCases, 100);
}

}  // namespace
