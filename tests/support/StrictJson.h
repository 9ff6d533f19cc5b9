// A strict JSON checker (RFC 8259) for tests: the whole text must be one JSON
// value, strings must be UTF-8 without raw control characters and with valid
// escapes only, a surrogate escape only as a high-low pair.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstring>
#include <string>

namespace strictjson {

// Walks the text once by recursive descent, with P as the next byte; each rule returns false at
// the first byte it cannot accept, and Check then allows only blanks after the value.
class TChecker {
 public:
  explicit TChecker(const std::string& AText) : T(AText) {}

  bool Check() {
    Blank();
    if (!Value(0)) return false;
    Blank();
    return P == T.size();
  }

 private:
  const std::string& T;
  size_t P = 0;

  // -1 past the end, so comparisons with a character fail there.
  int Peek() const { return P < T.size() ? static_cast<unsigned char>(T[P]) : -1; }
  void Blank() {
    while (P < T.size() && (T[P] == ' ' || T[P] == '\t' || T[P] == '\n' || T[P] == '\r')) ++P;
  }
  bool Lit(const char* AWord) {
    for (; *AWord; ++AWord, ++P)
      if (Peek() != *AWord) return false;
    return true;
  }
  bool Digits() {
    size_t s = P;
    while (Peek() >= '0' && Peek() <= '9') ++P;
    return P > s;
  }
  bool Number() {
    if (Peek() == '-') ++P;
    // A leading 0 takes no more digits, so "01" reads as 0 and the 1 left behind fails the caller;
    // "-" alone fails in Digits.
    if (Peek() == '0') {
      ++P;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++P;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++P;
      if (Peek() == '+' || Peek() == '-') ++P;
      if (!Digits()) return false;
    }
    return true;
  }
  bool Utf8() {
    int c = Peek();
    // Lead bytes C2–DF take one continuation byte, E0–EF two and F0–F4 three; C0, C1 and F5 upward
    // never start a sequence.
    int n = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : -1;
    if (n < 0) return false;
    // The narrowed first continuation range refuses overlong forms after E0 and F0, surrogates
    // after ED and code points past U+10FFFF after F4.
    int lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    int hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    ++P;
    for (int k = 0; k < n; ++k, ++P) {
      int d = Peek();
      if (d < (k ? 0x80 : lo) || d > (k ? 0xBF : hi)) return false;
    }
    return true;
  }
  // The four hex digits after the 'u' at P, P moved past them; -1 when they
  // are not four hex digits.
  long Unit() {
    ++P;
    long unit = 0;
    for (int k = 0; k < 4; ++k, ++P) {
      const int c = Peek();
      if (c < 0 || !isxdigit(c)) return -1;
      unit = unit * 16 + (isdigit(c) ? c - '0' : tolower(c) - 'a' + 10);
    }
    return unit;
  }
  bool String() {
    if (Peek() != '"') return false;
    ++P;
    for (;;) {
      int c = Peek();
      if (c < 0) return false;
      if (c == '"') {
        ++P;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++P;
        c = Peek();
        if (c == 'u') {
          // a surrogate only as a high-low pair
          long unit = Unit();
          if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (Peek() != '\\') return false;
            ++P;
            if (Peek() != 'u') return false;
            unit = Unit();
            if (unit < 0xDC00 || unit > 0xDFFF) return false;
          }
          if (unit < 0) return false;
          continue;
        }
        // c <= 0 catches the end and a NUL byte, which strchr would match as the string's
        // terminator.
        if (c <= 0 || !strchr("\"\\/bfnrt", c)) return false;
        ++P;
      } else if (c >= 0x80) {
        if (!Utf8()) return false;
      } else {
        ++P;
      }
    }
  }
  bool Value(int ADepth) {
    // Values more than 64 levels below the top are refused, which bounds the recursion on deep
    // nesting.
    if (ADepth > 64) return false;
    Blank();
    int c = Peek();
    if (c == '"') return String();
    if (c == 't') return Lit("true");
    if (c == 'f') return Lit("false");
    if (c == 'n') return Lit("null");
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++P;
      Blank();
      if (Peek() == close) {
        ++P;
        return true;
      }
      for (;;) {
        Blank();
        if (c == '{') {
          if (!String()) return false;
          Blank();
          if (Peek() != ':') return false;
          ++P;
        }
        if (!Value(ADepth + 1)) return false;
        Blank();
        // Each member or item is followed by ',' or the closer; a trailing comma, as in "[1,]",
        // fails when the next Value finds ']'.
        if (Peek() == ',') {
          ++P;
          continue;
        }
        if (Peek() != close) return false;
        ++P;
        return true;
      }
    }
    // Anything that starts no string, literal or container is tried as a number, which also
    // refuses the end of the text.
    return Number();
  }
};

inline bool IsStrictJson(const std::string& AText) { return TChecker(AText).Check(); }

}  // namespace strictjson
