// The JSON parser: results, errors, and any byte string handled safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

#include "Probe.h"

namespace {

using probe::Text;
using probe::TNode;
using probe::TRoot;

// The length is passed explicitly, so the text needs no terminating NUL of its own.
bool Parse(TRoot& ARoot, const std::string& AText) {
  return ARoot.ParseFromArray(AText.data(), AText.size());
}

// Parses AText and returns the message as written again ("!" plus the error
// code on failure).
std::string RoundTrip(const std::string& AText) {
  // A fresh root for each call keeps one case's members out of the next.
  TRoot root;
  if (!Parse(root, AText)) return "!" + std::to_string(root.errorno());
  return Text(root);
}

TEST(Parse, Leaves) {
  TRoot root;
  ASSERT_TRUE(Parse(root, "{\"cmd\": 3}"));
  std::string text;
  // A parsed number keeps its text form, so reading it as a string gives "3".
  root.Get("cmd", text);
  EXPECT_EQ(text, "3");
  EXPECT_EQ(Text(root), "{\"cmd\": 3}");

  TRoot quoted;
  ASSERT_TRUE(Parse(quoted, "{\"cmd\": \"3\"}"));
  int value = 0;
  quoted.Get("cmd", value);
  // The quoted "3" converts to the integer 3 on Get, yet it is written back quoted because the
  // leaf keeps its JSON form.
  EXPECT_EQ(value, 3);
  EXPECT_EQ(Text(quoted), "{\"cmd\": \"3\"}");
  EXPECT_EQ(quoted.value(), "TRoot");  // the class name stays
}

TEST(Parse, TextForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\"a\": [1, \"x\", {\"b\": null}]}", "{\"a\": [1, \"x\", {\"b\": null}]}"},
      {" \t\r\n{\"z\":1,\"a\":true}", "{\"a\": true, \"z\": 1}"},
      {"{\"s\": \"line\\nbreak \\\"q\\\" \\u00e9\"}", "{\"s\": \"line\\nbreak \\\"q\\\" \\u00e9\"}"},
      {"{\"k\\n\": 1}", "{\"k\\n\": 1}"},              // keys keep escapes too
      {"{\"a\": 1} {\"b\": 2}", "{\"a\": 1}"},         // only the first object
      {"{\"a\": 1, \"a\": 2}", "{\"a\": 2}"},          // the second value wins
      {"{\"a\": 1, \"b\"}", "{\"a\": 1}"},             // a name without a value
      {"{\"a\": {\"b\": {}}, \"c\": []}", "{\"a\": {\"b\": {}}, \"c\": []}"},
      {"{\"a\": 12x}", "{\"a\": 12x}"},                // bare words are primitives
      {"{\"b\": \"\xC3\xA9\x01\"}", "{\"b\": \"\xC3\xA9\x01\"}"},
  };
  // Each input goes through a fresh root and is written back. Keys come out in byte order, and
  // whitespace becomes ", " and ": ".
  for (const Case& c : cases) EXPECT_EQ(RoundTrip(c.in), c.out) << c.in;
}

TEST(Parse, NulEndsTheText) {
  // The length covers all 18 bytes, but the NUL ends the text, so the trailing garbage is never
  // read.
  const std::string text("{\"a\": 1}\0garbage{", 18);
  EXPECT_EQ(RoundTrip(text), "{\"a\": 1}");
  // The NUL falls inside the object and leaves it unclosed, which gives -3 (more bytes expected).
  const std::string cut("{\"a\": 1\0}", 9);
  EXPECT_EQ(RoundTrip(cut), "!-3");
}

TEST(Parse, Errors) {
  struct Case {
    const char* in;
    int code;
    const char* text;
  } cases[] = {
      {"{\"a\": 1", -3, "The string is not a full JSON packet, more bytes expected"},
      {"{\"a\": \"open", -3, "The string is not a full JSON packet, more bytes expected"},
      {"{\"a\": \"\\q\"}", -2, "Invalid character inside JSON string"},
      {"{\"a\": [1}", -2, "Invalid character inside JSON string"},
      {"}", -2, "Invalid character inside JSON string"},
      {"{\"a\": b\x01}", -2, "Invalid character inside JSON string"},
      {"[1, 2]", -4, "Object expected"},
      {"\"s\"", -4, "Object expected"},
      {"", -4, "Object expected"},
      {" \n\t ", -4, "Object expected"},
      {"{1: 2}", -5, "Member name is not a string"},
      {"{[1]: 2}", -5, "Member name is not a string"},
      {"{{}: 2}", -5, "Member name is not a string"},
  };
  // The codes map as follows: -2 is a bad character, -3 is cut text, -4 is a top level that is not
  // an object, -5 is a member name that is not a string, and -6 (below) is nesting that is too
  // deep.
  for (const Case& c : cases) {
    TRoot root;
    EXPECT_FALSE(Parse(root, c.in)) << c.in;
    EXPECT_EQ(root.errorno(), c.code) << c.in;
    EXPECT_STREQ(root.error(), c.text) << c.in;
  }
}

TEST(Parse, FailureLeavesTheNodeUnchanged) {
  const char* bad[] = {"{\"a\": 9, \"n\": {\"x\": 1, 2: 3}}", "{\"a\": 9", "[1]"};
  for (const char* text : bad) {
    TRoot root;
    ASSERT_TRUE(Parse(root, "{\"a\": 1, \"b\": [2]}"));
    // Even "a": 9, which comes before the error in the failing text, never reaches the node.
    EXPECT_FALSE(Parse(root, text)) << text;
    EXPECT_EQ(Text(root), "{\"a\": 1, \"b\": [2]}") << text;
  }
  TRoot root;  // success after a failure keeps the old error
  EXPECT_FALSE(Parse(root, "[]"));
  EXPECT_TRUE(Parse(root, "{}"));
  EXPECT_EQ(root.errorno(), -4);
}

TEST(Parse, MergesIntoExistingMembers) {
  TRoot root;
  root.Set("keep", 1);
  root.Set("over", 1);
  // Members missing from the text are kept, and named ones are replaced outright ("over" turns
  // from 1 into an array).
  ASSERT_TRUE(Parse(root, "{\"over\": [5], \"new\": \"n\"}"));
  EXPECT_EQ(Text(root), "{\"keep\": 1, \"new\": \"n\", \"over\": [5]}");
}

TEST(Parse, GrowsPastTheFirstTokenBuffer) {
  // Sizes around 128 and well beyond force the token buffer to grow once or several times.
  for (int n : {50, 127, 128, 129, 700, 5000}) {
    std::string text = "{\"a\": [";
    std::string expected = text;
    for (int i = 0; i < n; ++i) {
      text += (i ? "," : "") + std::to_string(i);
      expected += (i ? ", " : "") + std::to_string(i);
    }
    text += "]}";
    expected += "]}";
    TRoot root;
    ASSERT_TRUE(Parse(root, text)) << n;
    EXPECT_EQ(Text(root), expected);
    ASSERT_EQ(root.ArraySize("a"), n);
    std::string v;
    // Array elements are keyed by their decimal index, so the last element sits under key n-1.
    root.GetObj<TNode>("a")->Get(std::to_string(n - 1), v);
    EXPECT_EQ(v, std::to_string(n - 1));
  }
}

// For example, Nested(2, '[', ']') gives {"a": [[1]]}, and Nested(1, '{', '}') gives {"a": {"a":
// 1}}.
std::string Nested(int ADepth, char AOpen, char AClose) {
  std::string text = "{\"a\": ";
  for (int i = 0; i < ADepth; ++i) text += AOpen == '{' ? "{\"a\": " : "[";
  text += "1";
  for (int i = 0; i < ADepth; ++i) text += AClose;
  return text + "}";
}

TEST(Parse, NestingLimit) {
  EXPECT_NE(RoundTrip(Nested(5, '[', ']'))[0], '!');  // the system's own depth
  EXPECT_NE(RoundTrip(Nested(30, '{', '}'))[0], '!');
  // Both the moderate depth and the extreme one fail with -6 and leave "old" untouched; the
  // extreme depth checks that nesting is refused rather than recursed into.
  for (int depth : {40, 10000}) {
    for (char open : {'[', '{'}) {
      TRoot root;
      root.Set("old", 1);
      EXPECT_FALSE(Parse(root, Nested(depth, open, open == '[' ? ']' : '}')));
      EXPECT_EQ(root.errorno(), -6);
      EXPECT_STREQ(root.error(), "JSON nesting too deep");
      EXPECT_EQ(Text(root), "{\"old\": 1}");
    }
  }
}

// Random and mutated texts: every outcome is fine as long as nothing
// crashes, reads out of bounds (the sanitizers watch) or recurses unbounded,
// and a success writes text that parses again to the same text.
TEST(Parse, AnyByteString) {
  // A fixed seed makes every run produce the same texts.
  std::mt19937 rng(20261214);
  const std::string seeds[] = {
      "{\"cmd\": 1, \"trap\": [{\"src\": {\"ip\": \"10.0.0.1\"}, \"value\": [{\"s\": \"a\\\"b\"}]}]}",
      "{\"a\": [[[[{\"b\": null}]]]], \"c\": \"\\u0041\"}",
      "{\"options\": {\"debug\": 1}, \"x\": -12.5e3}",
  };
  // sizeof minus 1 drops only the terminating NUL. The \x00 inside the alphabet stays pickable,
  // which exercises the NUL-ends-text rule.
  const char alphabet[] = "{}[]\":,\\ unt0123456789-\x00\x7f\x80\xff";
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Every third round builds up to 63 random bytes: odd rounds (3, 9, ...) use any byte, and
    // even ones (0, 6, ...) use the alphabet.
    if (round % 3 == 0) {
      size_t len = rng() % 64;
      for (size_t i = 0; i < len; ++i)
        text += round % 2 ? static_cast<char>(rng() & 0xff) : alphabet[rng() % (sizeof alphabet - 1)];
    } else {
      // The other rounds take a seed and apply 1 to 4 edits, each a deletion, an insertion, an
      // overwrite or a truncation at a random position.
      text = seeds[rng() % 3];
      for (int edits = 1 + rng() % 4; edits > 0; --edits) {
        size_t pos = rng() % (text.size() + 1);
        switch (rng() % 4) {
          case 0: if (pos < text.size()) text.erase(pos, 1); break;
          case 1: text.insert(pos, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
          case 2: if (pos < text.size()) text[pos] = static_cast<char>(rng() & 0xff); break;
          default: text = text.substr(0, pos); break;
        }
      }
    }
    // An exact-size heap copy, so a read past the end is caught.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::copy(text.begin(), text.end(), exact.get());
    TRoot root;
    if (!root.ParseFromArray(exact.get(), text.size())) {
      // Any failure keeps its code within -1..-6 and leaves the fresh root empty.
      EXPECT_LE(root.errorno(), -1);
      EXPECT_GE(root.errorno(), -6);
      EXPECT_EQ(Text(root), "{}");
      continue;
    }
    // A successful parse must write text that parses again.
    std::string once = Text(root);
    TRoot again;
    EXPECT_TRUE(Parse(again, once)) << once;
  }
}

}  // namespace
