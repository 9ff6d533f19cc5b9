// The value rules and the name rule of decoded traps.
#include <gtest/gtest.h>

#include <random>

#include "SnmpValueRules.h"
#include "StrictJson.h"
#include "orvctrl/Persist/PersistText.h"

using namespace orvsnmp;

namespace {

struct TRuleCase {
  const char* Printed;
  bool HasS;
  const char* S;
  bool HasI;
  int I;
  bool HasO;
};

// The S expectations are JSON string bodies, so quotes, backslashes and controls in a printing
// come back escaped. For example, STRING: a"b\c gives a\"b\\c. A Timeticks count above 2147483647
// gives no I; the whole printing goes to S instead. A Wrong Type prefix is dropped only when a
// known tag follows it directly.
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
    // a string printing without the binding's bytes: as printed
    {"STRING: \"a\\\"b\"", true, "\\\"a\\\\\\\"b\\\"", false, 0, false},
    {"STRING: a\"b\\c", true, "a\\\"b\\\\c", false, 0, false},
    {"STRING: two\nlines\ttab", true, "two\\nlines\\ttab", false, 0, false},
    {"Hex-STRING: 00 1A FF ", true, "00 1A FF ", false, 0, false},
    {"OID: IF-MIB::ifIndex", true, "IF-MIB::ifIndex", false, 0, true},
    {"OID: IF-MIB::ifDescr.\"eth0\"", true, "IF-MIB::ifDescr.\\\"eth0\\\"", false, 0, true},
    // a mark counts only where the type tag stands
    {"STRING: INTEGER: 7 units", true, "INTEGER: 7 units", false, 0, false},
    {"STRING: x STRING: \"y\"", true, "x STRING: \\\"y\\\"", false, 0, false},
    {"STRING: \"OID: x\"", true, "\\\"OID: x\\\"", false, 0, false},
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
    {"Wrong Type (should be INTEGER): x INTEGER: 5", true,
     "Wrong Type (should be INTEGER): x INTEGER: 5", false, 0, false},
    {"Wrong Type (should be INTEGER: 5", true, "Wrong Type (should be INTEGER: 5", false, 0, false},
};

// SCOPED_TRACE puts each row's printing into any failure message, so one loop covers every row and
// still names the failing one.
TEST(ValueRules, TableOfPrintedValues) {
  for (const TRuleCase& c : kRuleCases) {
    SCOPED_TRACE(c.Printed);
    // No octets are passed here, so a STRING printing cannot be checked against the binding's
    // bytes and is escaped as printed.
    TValueText r = ApplyValueRules(c.Printed);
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

// An OCTET STRING: its quoted printing gives its own bytes, whatever they
// hold; a text hint's printing gives them too, the library's '.' for a chunk
// with a NUL aside; any other printing is taken as it is, so nothing is
// stripped or decoded that the library did not add.
TEST(ValueRules, OctetStringsGiveTheirOwnBytes) {
  // One OCTET STRING case: the library's printing, the binding's raw bytes and the expected JSON
  // body. Cut marks a printing shortened for size. TextChunk is the chunk length of a text display
  // hint, where 0 means there is no such hint. The defaults let most rows leave out both.
  const struct {
    const char* What;
    std::string Printed, Octets;
    std::string S;
    bool Cut = false;
    size_t TextChunk = 0;  // of the object's display hint
  } cases[] = {
      {"quoted", R"(STRING: "hello world")", "hello world", "hello world"},
      {"quoted, quote and backslash", R"(STRING: "a\"b\\c")", R"(a"b\c)", R"(a\"b\\c)"},
      {"quoted, controls", "STRING: \"two\nlines\ttab\"", "two\nlines\ttab", R"(two\nlines\ttab)"},
      {"quoted, marks inside", R"(STRING: "see OID: 1.3 INTEGER: 5")", "see OID: 1.3 INTEGER: 5",
       "see OID: 1.3 INTEGER: 5"},
      {"empty, no hint", R"("")", "", ""},
      {"empty, display hint", "STRING: ", "", ""},
      {"quoted, after Wrong Type", R"(Wrong Type (should be INTEGER): STRING: "a")", "a", "a"},
      {"empty, after Wrong Type", R"(Wrong Type (should be INTEGER): "")", "", ""},
      // a display hint that prints the bytes as they are
      {"hint, quoted whole", R"(STRING: "abc")", R"("abc")", R"(\"abc\")"},
      {"hint, two quotes", R"(STRING: "")", R"("")", R"(\"\")"},
      {"hint, escaped quote", R"(STRING: "a\"b")", R"("a\"b")", R"(\"a\\\"b\")"},
      {"hint, backslashes", R"(STRING: "C:\new\temp")", R"("C:\new\temp")",
       R"(\"C:\\new\\temp\")"},
      {"hint, \\u escapes", R"(STRING: "\u0041 \u0000 \ud800")", R"("\u0041 \u0000 \ud800")",
       R"(\"\\u0041 \\u0000 \\ud800\")"},
      {"hint, not quoted", R"(STRING: "Building 5" rack 3)", R"("Building 5" rack 3)",
       R"(\"Building 5\" rack 3)"},
      {"hint, raw bytes", "STRING: a\x01\xff", "a\x01\xff", R"(a\u0001\u00ff)"},
      // a text hint: a chunk that holds a NUL is printed as escaped ASCII
      {"text hint, raw", "STRING: \"a\\\x01\"", "\"a\\\x01\"", R"(\"a\\\u0001\")", false, 255},
      {"text hint, NUL", "STRING: a.z", std::string("a\0z", 3), "a.z", false, 255},
      {"text hint, NUL and backslashes", R"(STRING: \"C:\\temp\".)", std::string("\"C:\\temp\"\0", 10),
       R"(\"C:\\temp\".)", false, 255},
      {"text hint, controls in a chunk with a NUL", "STRING: .\t..", std::string("\0\t\x01\x7f", 4),
       ".\\t..", false, 255},
      {"text hint, chunks of 3", "STRING: a\\\".cd\x01\"", std::string("a\\\"\0cd\x01\"", 8),
       R"(a\\\".cd\u0001\")", false, 3},
      {"text hint, cut", R"(STRING: \"C:\\te)", std::string("\"C:\\temp\"\0", 10), R"(\"C:\\temp\".)",
       true, 255},
      {"text hint, other printing", R"(STRING: \"C:\\temp\".)", std::string("\"C:\\temp\"\0", 10),
       R"(\\\"C:\\\\temp\\\".)", false, 3},
      // what the library alters or formats stays as printed
      {"hint, NUL printed as a dot", "STRING: a.z", std::string("a\0z", 3), "a.z"},
      {"hint, formatted", "STRING: 61:0:7a", std::string("a\0z", 3), "61:0:7a"},
      {"hex", "Hex-STRING: 61 00 7A ", std::string("a\0z", 3), "61 00 7A "},
      {"quoted text, other bytes", R"(STRING: "abc")", "abd", R"(\"abc\")"},
      // cut printings: quoted ones still give the whole bytes
      {"cut, quoted", R"(STRING: "a\"b)", R"(a"bcdef)", R"(a\"bcdef)", true},
      {"cut, hint", R"(STRING: "ab)", R"("abcdef)", R"(\"ab)", true},
      {"whole printing, not cut", R"(STRING: "a)", "ab", R"(\"a)"},
  };
  // Each case must give S and only S, whatever its printing holds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    // TOctets pairs the raw bytes with the hint's chunk length. It is passed by pointer, so the
    // one-argument calls in the other tests run without bytes.
    const TOctets octets{c.Octets, c.TextChunk};
    TValueText r = ApplyValueRules(c.Printed, c.Cut, &octets);
    EXPECT_TRUE(r.HasS);
    EXPECT_EQ(c.S, r.S);
    // An OCTET STRING never gives an integer or an OID mark, not even when its text looks like
    // INTEGER: or OID:.
    EXPECT_FALSE(r.HasI || r.HasO);
  }
}

// Only a positive decimal count followed by a single a or t is taken. A zero count, a missing
// letter, anything after the letter, a count too large to read, an empty text and a null pointer
// all give 0.
TEST(ValueRules, TextHintChunk) {
  EXPECT_EQ(255u, TextHintChunk("255a"));
  EXPECT_EQ(255u, TextHintChunk("255t"));
  EXPECT_EQ(1u, TextHintChunk("1a"));
  for (const char* other : {"1x:", "2d-1", "a", "0a", "255a1x", "255", "", "99999999999999999999a"})
    EXPECT_EQ(0u, TextHintChunk(other)) << other;
  EXPECT_EQ(0u, TextHintChunk(nullptr));
}

// ReadInt skips leading spaces and a sign and stops at the first non-digit. A text without digits
// gives 0 and success, so it returns false only when the number leaves the int range.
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
    // v starts at 77, so a success that did not write v fails the check. For example, "abc" must
    // store 0.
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
  // The view's length bounds the read, not the terminating character. "21474836470" cut to 10
  // digits reads 2147483647, which fits. "21474836480" cut to 10 reads 2147483648, which does not.
  for (auto& c : views) {
    SCOPED_TRACE(std::string(c.Text));
    int v = 77;
    EXPECT_EQ(c.Ok, ReadInt(c.Text, v));
    if (c.Ok) {
      EXPECT_EQ(c.Value, v);
    }
  }
}

// The MIB prefix before :: is dropped when the prefix matches the start of MIBName over the
// prefix's own length. So IF-MIB matches IF-MIB-EXT, but IF-MIB-EXT does not match IF-MIB. The
// name that remains is JSON-escaped, and a printing equal to the numeric OID gives no name.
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
    // The sentinel shows whether a call that gives no name still writes to the output.
    std::string name = "untouched";
    // The second argument is the trap OID's numeric text, which the fourth row's printing equals.
    EXPECT_EQ(c.Has, ApplyNameRule(c.Printed, ".1.3.6.1.4.1.9.9", c.MIBName, name));
    if (c.Has) {
      EXPECT_EQ(c.Name, name);
    }
  }
}

// Each whole group of four bytes becomes one unsigned arc, low byte first. This is how "OID:"
// yields 977553743, and a trailing group of fewer than four bytes is dropped.
TEST(ValueRules, OIDTextFromRawBytes) {
  // The two 9s form a group too short to read, so they add no arc.
  const unsigned char bytes[] = {'O', 'I', 'D', ':', 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 9, 9};
  EXPECT_EQ(".977553743.1.4294967295", BytesToOIDText(bytes, sizeof(bytes)));
  // Fewer than four bytes, or none at all, still give the root dot rather than an empty text.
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
  // A fixed seed makes every run build the same printings, so a failure can be repeated.
  std::mt19937 rnd(1242);
  for (int n = 0; n < 20000; ++n) {
    std::string p;
    // Each printing has up to 11 parts, and 0 gives the empty printing.
    int len = rnd() % 12;
    for (int k = 0; k < len; ++k) {
      // About one part in four is a single random byte, which can be a NUL, a control or a byte
      // that is not valid UTF-8.
      if (rnd() % 4 == 0)
        p += static_cast<char>(rnd() % 256);
      else
        p += pieces[rnd() % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    TValueText r = ApplyValueRules(p);
    if (r.HasS) {
      ASSERT_TRUE(strictjson::IsStrictJson("\"" + r.S + "\"")) << p;
      // JsonCutLength is asked for a limit between 0 and the full length. The prefix it allows
      // must still be strict JSON, so no escape or character is ever split.
      std::string cut = r.S.substr(0, orvpersist::JsonCutLength(r.S, rnd() % (r.S.size() + 1)));
      ASSERT_TRUE(strictjson::IsStrictJson("\"" + cut + "\"")) << p;
    }
    std::string name;
    // The name rule gets the same printings against a fixed OID and MIB name, and any name it
    // gives must be a JSON body as well.
    if (ApplyNameRule(p, ".1.3", "MIB", name)) {
      ASSERT_TRUE(strictjson::IsStrictJson("\"" + name + "\"")) << p;
    }
  }
}

}  // namespace
