// Path, string and formatting helpers and the BSTR layer.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <string>
#include <vector>

#include "orvctrl/Utils.h"

namespace {

using orvctrl::GetFilename;
using orvctrl::GetFilepath;
using orvctrl::ReplaceFileExt;

// GetFilepath keeps everything up to and including the last separator, '/' and '\\' both counting,
// and GetFilename keeps the rest; a trailing separator leaves an empty name, and no separator
// leaves an empty path.
TEST(Utils, Paths) {
  struct Case {
    const char *in, *path, *name;
  } cases[] = {
      {"C:\\svc\\gateway.exe", "C:\\svc\\", "gateway.exe"},
      {"gateway.exe", "", "gateway.exe"},
      {"a/b\\c", "a/b\\", "c"},
      {"a\\b/c", "a\\b/", "c"},
      {"/opt/gw/", "/opt/gw/", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFilepath(c.in), c.path) << c.in;
    EXPECT_EQ(GetFilename(c.in), c.name) << c.in;
  }
}

// Only the text after the last dot of the last path component is replaced: "a.b.c" gives
// "a.b.log", a dot in a directory name is ignored, and a name that starts with its only dot, like
// ".profile", keeps that dot and gains the extension.
TEST(Utils, ReplaceFileExt) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"C:\\svc\\gateway.exe", "C:\\svc\\gateway.log"},
      {"gateway", "gateway.log"},
      {".profile", ".profile.log"},
      {"/home/x/.profile", "/home/x/.profile.log"},
      {"C:\\my.svc\\gateway", "C:\\my.svc\\gateway.log"},
      {"../app-1.0/orvtrap", "../app-1.0/orvtrap.log"},
      {"../orvtrap", "../orvtrap.log"},
      {"./orvtrap.bin", "./orvtrap.log"},
      {"a.b/c\\d", "a.b/c\\d.log"},
      {"a.b.c", "a.b.log"},
      {"/opt/gw/orvtrap", "/opt/gw/orvtrap.log"},
      {"/opt/gw/", "/opt/gw/.log"},
      {"", ".log"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceFileExt(c.in, ".log"), c.out) << c.in;
}

// Gathers the variadic arguments for VSPRINTF, which reports through AAttempts how many formatting
// passes it made.
std::string Format(int* AAttempts, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = orvctrl::VSPRINTF(fmt, args, AAttempts);
  va_end(args);
  return text;
}

TEST(Utils, SprintfBoundary) {
  for (int len : {0, 98, 99, 100, 101, 5000}) {
    int attempts = 0;
    // The result is len characters long, len-1 'x' then '7', and at least one character: at len 99
    // it fits the first pass, and at 100 and beyond a second pass is expected.
    std::string text = Format(&attempts, "%s%d", std::string(len - (len > 0), 'x').c_str(), 7);
    EXPECT_EQ(text.size(), static_cast<size_t>(std::max(len, 1)));
    EXPECT_EQ(text.back(), '7');
    EXPECT_EQ(attempts, len < 100 ? 1 : 2) << len;
  }
  EXPECT_EQ(orvctrl::SPRINTF("%s-%05.1f-%c", "ab", 2.25, 'z'), "ab-002.2-z");
  EXPECT_EQ(orvctrl::SPRINTF("a%cb", 0), "a");  // cut at the first NUL
}

// Empty pieces are dropped, a delimiter of several characters is matched whole, and an empty
// delimiter yields the input as one piece.
TEST(Utils, StringSplit) {
  typedef std::vector<std::string> V;
  struct Case {
    const char *in, *delimiter;
    V out;
  } cases[] = {
      {".1.3.6.1", ".", {"1", "3", "6", "1"}},
      {"1..3.", ".", {"1", "3"}},
      {"", ".", {}},
      {"...", ".", {}},
      {"abc", ".", {"abc"}},
      {"xabyabab", "ab", {"x", "y"}},
      {"aXbXc", "X", {"a", "b", "c"}},
      {"abc", "", {"abc"}},  // no endless loop
  };
  for (const Case& c : cases) EXPECT_EQ(orvctrl::string_split(c.in, c.delimiter), c.out) << c.in;
}

TEST(Utils, VectorJoin) {
  typedef std::vector<unsigned long> V;
  EXPECT_EQ(orvctrl::vector_join(V{1, 3, 6, 1, 4, 1}, "."), "1.3.6.1.4.1");
  EXPECT_EQ(orvctrl::vector_join(V{}, "."), "");
  EXPECT_EQ(orvctrl::vector_join(V{4294967295UL}, "."), "4294967295");
  EXPECT_EQ(orvctrl::vector_join(V{1234567, 2}, ", "), "1234567, 2");
}

TEST(Bstr, LengthPrefixed) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  // The length is the stored count, not the position of the first NUL: the NUL at index 1 still
  // leaves a length of 3.
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(b[2], u'b');
  EXPECT_EQ(b[3], 0);  // NUL after the text
  SysFreeString(b);
  BSTR s = SysAllocString(u"hello");
  EXPECT_EQ(SysStringLen(s), 5u);
  SysFreeString(s);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// Runs the conversions under a locale; restores "C" afterwards.
class Conversion : public ::testing::Test {
 protected:
  // Resets the locale so that a test's setlocale does not reach the tests after it.
  void TearDown() override { setlocale(LC_ALL, "C"); }
  // Built from the stored length, so embedded NULs survive the comparison.
  static std::u16string Wide(BSTR b) { return std::u16string(b, SysStringLen(b)); }
};

// In the C locale each byte maps to the code unit of equal value and back, NUL included.
TEST_F(Conversion, CLocaleMapsEveryByte) {
  setlocale(LC_ALL, "C");
  const std::string bytes("a\0\xE9\xFF", 4);  // embedded NUL kept
  BSTR b = orvctrl::StdStr2Bstr(bytes);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Wide(b), std::u16string(u"a\0\u00e9\u00ff", 4));
  EXPECT_EQ(orvctrl::Bstr2StdStr(b), bytes);
  SysFreeString(b);

  BSTR wide = SysAllocString(u"x\u20ac\U0001F600y");  // no 8-bit form: '?' each
  EXPECT_EQ(orvctrl::Bstr2StdStr(wide), "x??y");
  SysFreeString(wide);
  EXPECT_EQ(orvctrl::Bstr2StdStr(nullptr), "");
  BSTR empty = orvctrl::StdStr2Bstr("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST_F(Conversion, Utf8Locale) {
  // Under UTF-8 an invalid byte such as 0xFF becomes U+FFFD and a four-byte sequence becomes a
  // surrogate pair; converting back turns an unpaired surrogate into '?'.
  if (!setlocale(LC_ALL, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  BSTR b = orvctrl::StdStr2Bstr("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80|\xFF|");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Wide(b), u"\u00e9\u20ac\U0001F600|\uFFFD|");
  SysFreeString(b);
  const OLECHAR lone[] = {u'a', 0xD800, u'b'};  // unpaired surrogate
  BSTR l = SysAllocStringLen(lone, 3);
  EXPECT_EQ(orvctrl::Bstr2StdStr(l), "a?b");
  SysFreeString(l);
  BSTR round = SysAllocString(u"\u00e9\U0001F600");
  EXPECT_EQ(orvctrl::Bstr2StdStr(round), "\xC3\xA9\xF0\x9F\x98\x80");
  SysFreeString(round);
}

}  // namespace
