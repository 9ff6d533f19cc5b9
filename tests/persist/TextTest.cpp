// Texts and their kept JSON form: escaping, cutting and decoding.
#include <gtest/gtest.h>

#include <string>

#include "StrictJson.h"
#include "orvctrl/Persist/PersistText.h"

namespace {

using orvpersist::JsonCutLength;
using orvpersist::JsonEscape;
using orvpersist::JsonKeepEscapes;
using orvpersist::UnescapeText;

TEST(UnescapeText, TableOfEscapes) {
  struct {
    std::string In;
    bool Ok;
    std::string Out;
  } cases[] = {
      {"", true, ""},
      {"public", true, "public"},
      {R"(q\"uote)", true, "q\"uote"},
      {R"(b\\s)", true, "b\\s"},
      {R"(\/\b\f\n\r\t)", true, "/\b\f\n\r\t"},
      {R"(\u0041\u00e4\u00E4)", true, "A\xc3\xa4\xc3\xa4"},
      {R"(\u07ff\u0800\u20ac\uffff)", true, "\xdf\xbf\xe0\xa0\x80\xe2\x82\xac\xef\xbf\xbf"},
      {R"(\u0001\u001f)", true, "\x01\x1f"},
      // surrogate pairs, lowest and highest
      {R"(x\ud83d\ude00y)", true, "x\xf0\x9f\x98\x80y"},
      {R"(\uD800\uDC00\uDBFF\uDFFF)", true, "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      // bytes that are no escape stay as they are, UTF-8 or not
      {"caf\xc3\xa9 \xff\x01 /", true, "caf\xc3\xa9 \xff\x01 /"},
      // lone, reversed and broken surrogates
      {R"(\ud800)", false, ""},
      {R"(\ud800x)", false, ""},
      {R"(\ud800\u0041)", false, ""},
      {R"(\ud800\ud800)", false, ""},
      {R"(\udc00)", false, ""},
      {R"(\ude00\ud83d)", false, ""},
      {R"(\ud83d\ude0)", false, ""},
      {R"(\ud83d\\ude00)", false, ""},
      // cut and unknown escapes
      {R"(\u)", false, ""},
      {R"(\u12)", false, ""},
      {R"(\u12g4)", false, ""},
      {R"(\u+123)", false, ""},
      {"end\\", false, ""},
      {R"(\q)", false, ""},
      {R"(\x41)", false, ""},
      {R"(\')", false, ""},
      // a NUL would cut the text wherever it goes as a C string
      {R"(\u0000)", false, ""},
      {R"(a\u0000b)", false, ""},
      {std::string("raw\0nul", 7), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    // Output starts as "stale" and is only compared on success; after a failure its content is not
    // checked.
    std::string out = "stale";
    EXPECT_EQ(c.Ok, UnescapeText(c.In, out));
    if (c.Ok) {
      EXPECT_EQ(c.Out, out);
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
    // Quoted, each result must pass the strict JSON check.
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

  // The escaped pair counts as one 12-byte unit, so every max from 1 to 12 stops after "a", and
  // only 13 or more includes it.
  const std::string pair = "a\\ud83d\\ude00b";
  for (size_t max = 0; max <= pair.size(); ++max)
    EXPECT_EQ(max == 0 ? 0u : max < 13 ? 1u : max, JsonCutLength(pair, max)) << max;
}

}  // namespace
