// The value rules, the name rule and the JSON escaping of decoded traps.
#include <gtest/gtest.h>

#include <random>

#include "SnmpValueRules.h"
#include "StrictJson.h"

using namespace orvsnmp;

namespace {

struct TRuleCase {
  const char* Printed;
  bool HasS;
  const char* S;
  bool HasI;
  int I;
  bool HasO;
  bool Cut = false;  // the printing was cut to its buffer
};

const TRuleCase kRuleCases[] = {
    {"Timeticks: (123) 0:00:01.23", false, "", true, 123, false},
    {"Timeticks: ()", false, "", false, 0, false},
    {"Timeticks: (123", false, "", false, 0, false},
    {"Timeticks: (2147483647) 248 days, 13:13:56.47", false, "", true, 2147483647, false},
    // beyond the signed 32-bit range: no wrapped "i", the printing in "s"
    {"Timeticks: (2147483648) 248 days, 13:13:56.48", true,
     "Timeticks: (2147483648) 248 days, 13:13:56.48", false, 0, false},
    {"Timeticks: (4294967295) 497 days, 2:27:52.95", true,
     "Timeticks: (4294967295) 497 days, 2:27:52.95", false, 0, false},
    {"INTEGER: up(1)", true, "up", true, 1, false},
    {"INTEGER: -5", false, "", true, -5, false},
    {"INTEGER: -2147483648", false, "", true, -2147483648, false},
    {"INTEGER: x(", true, "x", false, 0, false},
    {"INTEGER: x()", true, "x", false, 0, false},
    {"INTEGER: abc", false, "", true, 0, false},
    {"STRING: \"hello world\"", true, "hello world", false, 0, false},
    {"STRING: \"a\\\"b\\\\c\"", true, "a\\\"b\\\\c", false, 0, false},
    // the quoted form only when its closing quote ends the printing; a
    // printing cut short keeps its quoted text
    {"STRING: \"unclosed", true, "\\\"unclosed", false, 0, false},
    {"STRING: \"unclosed", true, "unclosed", false, 0, false, true},
    {"STRING: \"a\\\"b", true, "a\\\\", false, 0, false, true},
    {"STRING: \"", true, "\\\"", false, 0, false},
    {"STRING: \"Building 5\" rack 3", true, "\\\"Building 5\\\" rack 3", false, 0, false},
    {"STRING: \"a\" b \"c\"", true, "\\\"a\\\" b \\\"c\\\"", false, 0, false},
    {"STRING: \"x\\\"", true, "\\\"x\\\\\\\"", false, 0, false},  // a display hint
    {"STRING: \"a\\\\\"", true, "a\\\\", false, 0, false},         // the quoted form
    {"STRING: \"\"", true, "", false, 0, false},
    {"STRING: \"two\nlines\ttab\"", true, "two\\nlines\\ttab", false, 0, false},
    {"STRING: a\"b\\c", true, "a\\\"b\\\\c", false, 0, false},  // a display hint, unquoted
    {"Hex-STRING: 00 1A FF ", true, "00 1A FF ", false, 0, false},
    {"OID: IF-MIB::ifIndex", true, "IF-MIB::ifIndex", false, 0, true},
    {"OID: IF-MIB::ifDescr.\"eth0\"", true, "IF-MIB::ifDescr.\\\"eth0\\\"", false, 0, true},
    // a mark counts only where the type tag stands
    {"STRING: \"OID: x\"", true, "OID: x", false, 0, false},
    {"STRING: \"see OID: 1.3.6\"", true, "see OID: 1.3.6", false, 0, false},
    {"STRING: \"uptime Timeticks: (5) ok\"", true, "uptime Timeticks: (5) ok", false, 0, false},
    {"STRING: INTEGER: 7 units", true, "INTEGER: 7 units", false, 0, false},
    {"STRING: x STRING: \"y\"", true, "x STRING: \\\"y\\\"", false, 0, false},
    {"Counter32: 5 OID: x", true, "Counter32: 5 OID: x", false, 0, false},
    {"Opaque: INTEGER: 5", true, "Opaque: INTEGER: 5", false, 0, false},
    {" INTEGER: 5", true, " INTEGER: 5", false, 0, false},
    {"BITS: 80 Hex-STRING: 01", true, "BITS: 80 Hex-STRING: 01", false, 0, false},
    {"Counter32: 5", true, "Counter32: 5", false, 0, false},
    {"Gauge32: 7", true, "Gauge32: 7", false, 0, false},
    {"Counter64: 18446744073709551615", true, "Counter64: 18446744073709551615", false, 0, false},
    {"IpAddress: 192.0.2.7", true, "IpAddress: 192.0.2.7", false, 0, false},
    {"NULL", true, "NULL", false, 0, false},
    {"No Such Object available on this agent at this OID", true,
     "No Such Object available on this agent at this OID", false, 0, false},
    {"Wrong Type (should be OCTET STRING): INTEGER: 5", false, "", true, 5, false},
    {"Wrong Type (should be INTEGER): Timeticks: (9) 0:00:00.09", false, "", true, 9, false},
    {"Wrong Type (should be Timeticks): Hex-STRING: 01 02", true, "01 02", false, 0, false},
    {"Wrong Type (should be INTEGER): STRING: \"a\"", true, "a", false, 0, false},
    {"Wrong Type (should be INTEGER): x INTEGER: 5", true,
     "Wrong Type (should be INTEGER): x INTEGER: 5", false, 0, false},
    {"Wrong Type (should be INTEGER: 5", true, "Wrong Type (should be INTEGER: 5", false, 0, false},
};

TEST(ValueRules, TableOfPrintedValues) {
  for (const TRuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.Printed);
    TValueText r = ApplyValueRules(c.Printed, c.Cut);
    EXPECT_EQ(c.HasS, r.HasS);
    if (c.HasS) {
      EXPECT_EQ(c.S, r.S);
    }
    EXPECT_EQ(c.HasI, r.HasI);
    if (c.HasI) {
      EXPECT_EQ(c.I, r.I);
    }
    EXPECT_EQ(c.HasO, r.HasO);
  }
}

TEST(ValueRules, ReadIntAsDecimalConversion) {
  struct {
    const char* Text;
    bool Ok;
    int Value;
  } cases[] = {{" 42", true, 42},         {"+5", true, 5},         {"12abc", true, 12},
               {"abc", true, 0},          {"", true, 0},           {"-", true, 0},
               {"2147483647", true, 2147483647},
               {"2147483648", false, 0},  {"-2147483649", false, 0},
               {"99999999999999999999999999", false, 0}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int v = 77;
    EXPECT_EQ(c.Ok, ReadInt(c.Text, v));
    if (c.Ok) {
      EXPECT_EQ(c.Value, v);
    }
  }
  // A text of its own length ends where its length does, digits after it or not.
  struct {
    std::string_view Text;
    bool Ok;
    int Value;
  } views[] = {{std::string_view("123", 2), true, 12},
               {std::string_view("-7", 1), true, 0},
               {std::string_view("21474836470", 10), true, 2147483647},
               {std::string_view("21474836480", 10), false, 0},
               {std::string_view(" 5", 0), true, 0}};
  for (auto& c : views) {
    SCOPED_TRACE(std::string(c.Text));
    int v = 77;
    EXPECT_EQ(c.Ok, ReadInt(c.Text, v));
    if (c.Ok) {
      EXPECT_EQ(c.Value, v);
    }
  }
}

TEST(ValueRules, NameRule) {
  struct {
    const char* Printed;
    const char* MIBName;
    bool Has;
    const char* Name;
  } cases[] = {
      {"IF-MIB::ifIndex.2", "SNMPv2-MIB", true, "IF-MIB::ifIndex.2"},
      {"SNMPv2-MIB::sysLocation.0", "SNMPv2-MIB", true, "sysLocation.0"},
      {"IF-MIB::ifIndex.1", "IF-MIB-EXT", true, "ifIndex.1"},  // compared over its own length
      {"IF-MIB-EXT::x.1", "IF-MIB", true, "IF-MIB-EXT::x.1"},
      {".1.3.6.1.4.1.9.9", "ANY", false, ""},
      {"X-MIB::idx.\"a\\b\"", "X-MIB", true, "idx.\\\"a\\\\b\\\""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Printed);
    std::string name = "untouched";
    EXPECT_EQ(c.Has, ApplyNameRule(c.Printed, ".1.3.6.1.4.1.9.9", c.MIBName, name));
    if (c.Has) {
      EXPECT_EQ(c.Name, name);
    }
  }
}

TEST(JsonEscaping, EscapesOnlyWhatBreaksAString) {
  struct {
    std::string In, Full, Keep;
  } cases[] = {
      {"plain text: 1.2 (3)", "plain text: 1.2 (3)", "plain text: 1.2 (3)"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"a\"b", "a\\\"b", "a\\\"b"},
      {"a\\\"b", "a\\\\\\\"b", "a\\\"b"},
      {"a\\\\b", "a\\\\\\\\b", "a\\\\b"},
      {"a\\qb", "a\\\\qb", "a\\\\qb"},
      {"\\u00e9 \\u00g", "\\\\u00e9 \\\\u00g", "\\u00e9 \\\\u00g"},
      {"end\\", "end\\\\", "end\\\\"},
      {std::string("\x01\x1f\n\r\t\b\f", 7), "\\u0001\\u001f\\n\\r\\t\\b\\f",
       "\\u0001\\u001f\\n\\r\\t\\b\\f"},
      {std::string("nul\0!", 5), "nul\\u0000!", "nul\\u0000!"},
      {"\xff\xc3(\xed\xa0\x80", "\\u00ff\\u00c3(\\u00ed\\u00a0\\u0080",
       "\\u00ff\\u00c3(\\u00ed\\u00a0\\u0080"},
      // surrogate escapes stay only as high-low pairs
      {"\\ud83d\\ude00 \\uDBFF\\uDFFF", "\\\\ud83d\\\\ude00 \\\\uDBFF\\\\uDFFF",
       "\\ud83d\\ude00 \\uDBFF\\uDFFF"},
      {"\\ud800", "\\\\ud800", "\\ufffd"},
      {"\\udc00\\ud800x", "\\\\udc00\\\\ud800x", "\\ufffd\\ufffdx"},
      {"\\uDAFF^uDFFF", "\\\\uDAFF^uDFFF", "\\ufffd^uDFFF"},  // no backslash, no pair
      {"\\ud800\\u0041 \\ud800\\ud800\\udc00 \\ud800\\", "\\\\ud800\\\\u0041 \\\\ud800\\\\ud800\\\\udc00 \\\\ud800\\\\",
       "\\ufffd\\u0041 \\ufffd\\ud800\\udc00 \\ufffd\\\\"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(c.Full, JsonEscape(c.In));
    EXPECT_EQ(c.Keep, JsonKeepEscapes(c.In));
    EXPECT_TRUE(strictjson::IsStrictJson("\"" + JsonEscape(c.In) + "\""));
    EXPECT_TRUE(strictjson::IsStrictJson("\"" + JsonKeepEscapes(c.In) + "\""));
  }
}

TEST(JsonEscaping, CutNeverSplitsAnEscapeOrACharacter) {
  std::string e = JsonEscape("ab\"\x01\xc3\xa9z");  // ab \" \u0001 é z
  ASSERT_EQ("ab\\\"\\u0001\xc3\xa9z", e);
  size_t expect[] = {0, 1, 2, 2, 4, 4, 4, 4, 4, 4, 10, 10, 12, 13};
  for (size_t max = 0; max < sizeof(expect) / sizeof(expect[0]); ++max)
    EXPECT_EQ(expect[max], JsonCutLength(e, max)) << max;

  const std::string pair = "a\\ud83d\\ude00b";
  for (size_t max = 0; max <= pair.size(); ++max)
    EXPECT_EQ(max == 0 ? 0u : max < 13 ? 1u : max, JsonCutLength(pair, max)) << max;
}

TEST(ValueRules, OIDTextFromRawBytes) {
  const unsigned char bytes[] = {'O', 'I', 'D', ':', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 9, 9};
  EXPECT_EQ(".977553743.1.4294967295", BytesToOIDText(bytes, sizeof(bytes)));
  EXPECT_EQ(".", BytesToOIDText(bytes, 3));
  EXPECT_EQ(".", BytesToOIDText(nullptr, 0));
}

// Random printings assembled from marks, quotes, backslashes, control and
// non-UTF-8 bytes: every text the rules give is a valid JSON string, also
// when cut for size.
TEST(ValueRules, RandomPrintingsAlwaysGiveStrictJsonStrings) {
  const std::string pieces[] = {"OID: ",  "Timeticks: (", "STRING: \"", "STRING: ", "INTEGER: ",
                                "Hex-",   "(",            ")",          "\"",       "\\",
                                "\\\"",   "\\u12",        "\\u0041",    "::",       "12",
                                "-9",     "99999999999",  " ",          "abc",      "\xc3\xa9",
                                "\\ud800", "\\uDC00"};
  std::mt19937 rnd(1242);
  for (int n = 0; n < 20000; ++n) {
    std::string p;
    int len = rnd() % 12;
    for (int k = 0; k < len; ++k) {
      if (rnd() % 4 == 0)
        p += static_cast<char>(rnd() % 256);
      else
        p += pieces[rnd() % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    TValueText r = ApplyValueRules(p);
    if (r.HasS) {
      ASSERT_TRUE(strictjson::IsStrictJson("\"" + r.S + "\"")) << p;
      std::string cut = r.S.substr(0, JsonCutLength(r.S, rnd() % (r.S.size() + 1)));
      ASSERT_TRUE(strictjson::IsStrictJson("\"" + cut + "\"")) << p;
    }
    std::string name;
    if (ApplyNameRule(p, ".1.3", "MIB", name)) {
      ASSERT_TRUE(strictjson::IsStrictJson("\"" + name + "\"")) << p;
    }
  }
}

}  // namespace
