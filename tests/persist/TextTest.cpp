// The text a kept JSON string stands for.
#include <gtest/gtest.h>

#include <string>

#include "orvctrl/Persist/PersistText.h"

namespace {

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
    std::string out = "stale";
    EXPECT_EQ(c.Ok, UnescapeText(c.In, out));
    if (c.Ok) {
      EXPECT_EQ(c.Out, out);
    }
  }
}

}  // namespace
