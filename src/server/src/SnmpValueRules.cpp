#include "SnmpValueRules.h"

#include <cctype>
#include <climits>

namespace orvsnmp {

namespace {

// Length of the valid UTF-8 character at AText[i] (1 to 4), or 0.
size_t Utf8Length(std::string_view AText, size_t i) {
  const unsigned char c = AText[i];
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > AText.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char d = AText[i + k];
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

// Length of the valid JSON escape sequence at AText[i] (a backslash), or 0.
size_t EscapeLength(std::string_view AText, size_t i) {
  if (i + 1 >= AText.size()) return 0;
  switch (AText[i + 1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return 2;
    case 'u':
      if (i + 6 > AText.size()) return 0;
      for (size_t k = 2; k < 6; ++k)
        if (!isxdigit(static_cast<unsigned char>(AText[i + k]))) return 0;
      return 6;
    default:
      return 0;
  }
}

// The UTF-16 code unit of the \uXXXX escape at AText[i], or -1 for any
// other text there.
long EscapedUnit(std::string_view AText, size_t i) {
  if (i >= AText.size() || AText[i] != '\\' || EscapeLength(AText, i) != 6 ||
      AText[i + 1] != 'u')
    return -1;
  long unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int d = tolower(static_cast<unsigned char>(AText[i + k]));
    unit = unit * 16 + (isdigit(d) ? d - '0' : d - 'a' + 10);
  }
  return unit;
}

bool IsHighSurrogate(long AUnit) { return AUnit >= 0xD800 && AUnit <= 0xDBFF; }
bool IsLowSurrogate(long AUnit) { return AUnit >= 0xDC00 && AUnit <= 0xDFFF; }

// Length of the valid JSON escape at AText[i] with a surrogate pair taken as
// one unit of 12 characters; a surrogate escape outside a pair gives 0.
size_t EscapeUnitLength(std::string_view AText, size_t i) {
  const long unit = EscapedUnit(AText, i);
  if (IsHighSurrogate(unit)) return IsLowSurrogate(EscapedUnit(AText, i + 6)) ? 12 : 0;
  if (IsLowSurrogate(unit)) return 0;
  return EscapeLength(AText, i);
}

void AppendU00(std::string& AOut, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  AOut += "\\u00";
  AOut += hex[c >> 4];
  AOut += hex[c & 15];
}

// True for a byte that Escape may have to change.
bool NeedsCare(unsigned char c) { return c == '\\' || c == '"' || c < 0x20 || c >= 0x80; }

std::string Escape(std::string_view AText, bool AKeep) {
  // Most texts need nothing: names, OIDs, numbers, plain strings.
  size_t i = 0;
  while (i < AText.size() && !NeedsCare(static_cast<unsigned char>(AText[i]))) ++i;
  std::string out(AText.substr(0, i));
  if (i == AText.size()) return out;
  out.reserve(AText.size() + 8);
  while (i < AText.size()) {
    const unsigned char c = AText[i];
    if (c == '\\') {
      size_t n = AKeep ? EscapeUnitLength(AText, i) : 0;
      if (n) {
        out.append(AText, i, n);
        i += n;
      } else if (AKeep && EscapedUnit(AText, i) >= 0) {
        out += "\\ufffd";  // a surrogate outside a pair is no UTF-16
        i += 6;
      } else {
        out += "\\\\";
        ++i;
      }
      continue;
    }
    if (c == '"') {
      out += "\\\"";
    } else if (c < 0x20) {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: AppendU00(out, c);
      }
    } else if (c >= 0x80) {
      size_t n = Utf8Length(AText, i);
      if (n) {
        out.append(AText, i, n);
        i += n;
        continue;
      }
      AppendU00(out, c);  // not UTF-8: taken as the Latin-1 character
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

// Stores the whole printed value in "s" and no "i" (a number out of range).
void WholeValue(TValueText& AResult, std::string_view APrinted) {
  AResult.HasI = false;
  AResult.HasS = true;
  AResult.S = JsonEscape(APrinted);
}

// "i" from the number at AFrom, or the whole value when it does not fit.
void TakeInt(TValueText& AResult, std::string_view APrinted, size_t AFrom) {
  int v;
  if (ReadInt(APrinted.substr(AFrom), v)) {
    AResult.HasI = true;
    AResult.I = v;
  } else {
    WholeValue(AResult, APrinted);
  }
}

const size_t npos = std::string::npos;

// Where the printed value's type tag stands: at the start, or after the
// library's "Wrong Type (should be ...): " prefix.
size_t TagStart(std::string_view APrinted) {
  static const std::string_view wrong = "Wrong Type (should be ";
  if (APrinted.compare(0, wrong.size(), wrong) != 0) return 0;
  const size_t end = APrinted.find("): ", wrong.size());
  return end == npos ? 0 : end + 3;
}

// The quote that closes a quoted printing whose inside begins at AFrom (the
// library escapes quotes and backslashes there); npos when none does.
size_t ClosingQuote(std::string_view APrinted, size_t AFrom) {
  for (size_t i = AFrom; i < APrinted.size(); ++i) {
    if (APrinted[i] == '\\')
      ++i;
    else if (APrinted[i] == '"')
      return i;
  }
  return npos;
}

}  // namespace

bool ReadInt(std::string_view AText, int& AValue) {
  const char* p = AText.data();
  const char* const end = p + AText.size();
  while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = (*p++ == '-');
  long long v = 0;
  for (; p < end && isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (neg) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  AValue = static_cast<int>(v);
  return true;
}

std::string JsonEscape(std::string_view AText) { return Escape(AText, false); }

std::string JsonKeepEscapes(std::string_view AText) { return Escape(AText, true); }

size_t JsonCutLength(std::string_view AEscaped, size_t AMax) {
  size_t i = 0;
  while (i < AEscaped.size()) {
    size_t n = 1;
    if (AEscaped[i] == '\\') {
      n = EscapeUnitLength(AEscaped, i);
      if (!n) n = EscapeLength(AEscaped, i);
      if (!n) n = 1;
    } else if (static_cast<unsigned char>(AEscaped[i]) >= 0x80) {
      n = Utf8Length(AEscaped, i);
      if (!n) n = 1;
    }
    if (i + n > AMax) break;
    i += n;
  }
  return i;
}

std::string BytesToOIDText(const unsigned char* ABytes, size_t ALen) {
  std::string out;
  for (size_t i = 0; i + 4 <= ALen; i += 4) {
    uint32_t v = static_cast<uint32_t>(ABytes[i]) | static_cast<uint32_t>(ABytes[i + 1]) << 8 |
                 static_cast<uint32_t>(ABytes[i + 2]) << 16 |
                 static_cast<uint32_t>(ABytes[i + 3]) << 24;
    out += '.';
    out += std::to_string(v);
  }
  return out.empty() ? "." : out;
}

TValueText ApplyValueRules(std::string_view APrinted, bool ACut) {
  TValueText r;
  const std::string_view p = APrinted;
  const size_t tag = TagStart(p);
  const auto at = [&](std::string_view AMark) { return p.compare(tag, AMark.size(), AMark) == 0; };
  if (at("OID: ")) {
    r.HasS = true;
    r.S = JsonEscape(p.substr(tag + 5));
    r.HasO = true;
  } else if (at("Timeticks: (")) {
    size_t from = tag + 12;
    size_t close = p.find(')', from);
    if (close != npos && close > from) TakeInt(r, p, from);
  } else if (at("STRING: \"") && (ACut || ClosingQuote(p, tag + 9) == p.size() - 1)) {
    // Up to the closing quote of the printing; the library's \" and \\ inside
    // are already JSON escapes and stay as they are. A cut printing has lost
    // its closing quote: up to its last quote, or to its end.
    size_t from = tag + 9;
    size_t last = p.rfind('"');
    r.HasS = true;
    r.S = JsonKeepEscapes(last < from ? p.substr(from) : p.substr(from, last - from));
  } else if (at("STRING: ") || at("Hex-STRING: ")) {
    r.HasS = true;
    r.S = JsonEscape(p.substr(tag + (at("STRING: ") ? 8 : 12)));
  } else if (at("INTEGER: ")) {
    size_t from = tag + 9;
    size_t open = p.find('(', from);
    if (open == npos) {
      TakeInt(r, p, from);
    } else {
      r.HasS = true;
      r.S = JsonEscape(p.substr(from, open - from));
      size_t close = p.find(')', open + 1);
      if (close != npos && close > open + 1) TakeInt(r, p, open + 1);
    }
  } else {
    WholeValue(r, p);
  }
  return r;
}

bool ApplyNameRule(std::string_view APrinted, std::string_view AOIDText,
                   std::string_view AMIBName, std::string& AName) {
  if (APrinted == AOIDText) return false;
  size_t sep = APrinted.find("::");
  if (sep != npos && AMIBName.size() >= sep && AMIBName.compare(0, sep, APrinted, 0, sep) == 0)
    AName = JsonEscape(APrinted.substr(sep + 2));
  else
    AName = JsonEscape(APrinted);
  return true;
}

}  // namespace orvsnmp
