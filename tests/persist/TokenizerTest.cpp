// The parser's tokenizer gives jsmn's tokens for every text, well-formed or
// not: known texts, the fuzz corpus, generated and mutated texts, large ones.
// ORV_TOKENIZER_ROUNDS sets the number of generated texts (a long run).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "JsonShapes.h"
#include "TokenDiff.h"

namespace {

// Both growth modes of ours against jsmn; "" when all agree.
std::string Check(const std::string& AText, bool AOneByOne = true) {
  const tokendiff::TCut expected = tokendiff::Reference(AText.data(), AText.size());
  std::string why = tokendiff::Differ(expected, tokendiff::Ours(AText.data(), AText.size()));
  if (why.empty() && AOneByOne)
    why = tokendiff::Differ(expected, tokendiff::Ours(AText.data(), AText.size(), true));
  return why;
}

// Texts of the parser's tests, and corners of the tokenizer's rules.
std::vector<std::string> KnownTexts() {
  std::vector<std::string> texts = {
      "{\"cmd\": 3}", "{\"a\": [1, \"x\", {\"b\": null}]}", " \t\r\n{\"z\":1,\"a\":true}",
      "{\"s\": \"line\\nbreak \\\"q\\\" \\u00e9\"}", "{\"a\": 1} {\"b\": 2}", "{\"a\": 1, \"b\"}",
      "{\"a\": 12x}", "{\"b\": \"\xC3\xA9\x01\"}", "{\"a\": 1", "{\"a\": \"\\q\"}", "{\"a\": [1}",
      "}", "{\"a\": b\x01}", "[1, 2]", "\"s\"", "", " \n\t ", "{1: 2}", "{[1]: 2}", "{{}: 2}",
      // Missing commas and colons, values after a closed container.
      "{\"a\": {} \"b\": 1}", "{\"a\": [] , \"b\" \"c\"}", "{\"a\" \"b\": 1, \"c\": 2}",
      "[1:2, 3:4]", "{\"a\":1:2,3}", "{:}", "{,}", ":", ",", ":1", "[,1,,2,]", "{\"a\"::1}",
      // Closers after a closed top level value, nested mismatches.
      "{}}", "[]]", "{}:1}", "[]:1]", "{\"a\":[]:1]}", "{[}]", "[{]}", "{\"a\":{}]",
      // Strings: escapes cut by the end or by a NUL, a last-byte backslash.
      "{\"a\": \"\\", "{\"a\": \"\\u12", "{\"a\": \"\\u12\"}", "{\"a\": \"\\uABcd\"}",
      "{\"a\": \"\\u\"}", "{\"a\": \"x\\", "\"\\/\\b\\f\\r\\t\"",
      // Primitives: brackets and quotes inside, bytes outside the printable range.
      "{a{b: c[d}", "{\"a\": x\"y}", "{\"a\": \x7f}", "{\"a\": \x80}", "{\"a\": tr\tue}",
  };
  const std::string nul[] = {std::string("{\"a\": 1}\0garbage{", 18), std::string("{\"a\": 1\0}", 9),
                             std::string("{\"a\": \"x\\\0\"}", 11), std::string("{\"a\": \"\\u1\0", 11),
                             std::string("{\"a\": ab\0c}", 11), std::string("[\0]", 3)};
  texts.insert(texts.end(), std::begin(nul), std::end(nul));
  const std::filesystem::path corpus = ORV_SOURCE_DIR "/tests/fuzz/corpus/fuzz_json";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  return texts;
}

// Generated texts: well-formed values, then cut and edited, or plain noise
// over an alphabet that is mostly the tokenizer's own characters.
class TTexts {
 public:
  explicit TTexts(uint32_t ASeed) : FRng(ASeed) {}

  std::string Next(const std::vector<std::string>& ASeeds) {
    std::string text;
    switch (FRng() % 4) {
      case 0:
        for (size_t n = FRng() % 80; n > 0; --n) text += Pick();
        return text;
      case 1:
        text = ASeeds[FRng() % ASeeds.size()];
        break;
      default:
        text = "{" + Members(0) + "}";
        break;
    }
    for (int edits = FRng() % 5; edits > 0; --edits) Edit(text);
    return text;
  }

 private:
  char Pick() {
    static const char alphabet[] = "{}[]{}[]::,,,\"\"\"\"\\\\ \t\nuu0aF9x-.\0\x01\x7f\x80";
    return alphabet[FRng() % (sizeof alphabet - 1)];
  }
  std::string Members(int ADepth) {
    std::string text;
    for (int n = FRng() % 4; n > 0; --n) {
      text += FRng() % 8 ? "\"k" + std::to_string(FRng() % 3) + "\"" : Value(ADepth);
      text += FRng() % 8 ? ": " : " ";
      text += Value(ADepth + 1);
      if (n > 1) text += FRng() % 8 ? ", " : " ";
    }
    return text;
  }
  std::string Value(int ADepth) {
    switch (FRng() % (ADepth < 5 ? 6 : 3)) {
      case 0: return std::to_string(static_cast<int>(FRng() % 2000) - 1000);
      case 1: return FRng() % 2 ? "true" : "null";
      case 2: return FRng() % 2 ? "\"s\\n\\u00e9\\\"\"" : "\"\"";
      case 3: case 4: {
        std::string text = "[";
        for (int n = FRng() % 4; n > 0; --n) text += Value(ADepth + 1) + (n > 1 ? ", " : "");
        return text + "]";
      }
      default: return "{" + Members(ADepth + 1) + "}";
    }
  }
  void Edit(std::string& AText) {
    size_t at = FRng() % (AText.size() + 1);
    switch (FRng() % 6) {
      case 0: if (at < AText.size()) AText.erase(at, 1); break;
      case 1: AText.insert(at, 1, Pick()); break;
      case 2: if (at < AText.size()) AText[at] = Pick(); break;
      case 3: AText.resize(at); break;
      case 4: AText.insert(at, AText.substr(FRng() % (AText.size() + 1), FRng() % 12)); break;
      default: AText.insert(at, "\\u" + std::string("0aF9g\"").substr(0, FRng() % 7)); break;
    }
  }

  std::mt19937 FRng;
};

TEST(Tokenizer, KnownTextsAndTheFuzzCorpus) {
  for (const std::string& text : KnownTexts()) EXPECT_EQ(Check(text), "") << text;
}

TEST(Tokenizer, GeneratedAndMutatedTexts) {
  const char* env = getenv("ORV_TOKENIZER_ROUNDS");
  const long rounds = env ? atol(env) : 10000;
  const std::vector<std::string> seeds = KnownTexts();
  TTexts texts(20261215);
  long failures = 0;
  for (long i = 0; i < rounds && failures < 10; ++i) {
    const std::string text = texts.Next(seeds);
    std::string why = Check(text, i % 4 == 0);
    if (!why.empty()) {
      ADD_FAILURE() << why << "\n" << ::testing::PrintToString(text);
      failures++;
    }
  }
}

// The shapes whose cost once grew with the square of their size, whole, cut
// and with a wrong closer in the middle.
TEST(Tokenizer, LargeTexts) {
  for (orvtest::TJsonShape shape :
       {orvtest::TJsonShape::Nested, orvtest::TJsonShape::EmptyObjects,
        orvtest::TJsonShape::Members, orvtest::TJsonShape::Flat}) {
    std::string text = orvtest::JsonShape(shape, 16384);
    EXPECT_EQ(Check(text, false), "") << orvtest::JsonShapeName(shape);
    EXPECT_EQ(Check(text.substr(0, text.size() * 2 / 3), false), "") << orvtest::JsonShapeName(shape);
    char& middle = text[text.size() / 2];
    middle = middle == ']' ? '}' : ']';
    EXPECT_EQ(Check(text, false), "") << orvtest::JsonShapeName(shape);
  }
}

}  // namespace
