#include "SnmpValueRules.h"

#include <cctype>
#include <climits>

#include "orvctrl/Persist/PersistText.h"

namespace orvsnmp {

namespace {

using orvpersist::JsonEscape;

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

// The library's escaped ASCII of one byte: printable and blank bytes as they
// are, a backslash before a double quote and a backslash, others as '.'.
// False for a byte printed as '.'.
bool AppendAscii(std::string& AOut, char c) {
  const unsigned char u = c;
  if ((u < 0x20 || u >= 0x7f) && (u < '\t' || u > '\r')) {
    AOut += '.';
    return false;
  }
  if (c == '"' || c == '\\') AOut += '\\';
  AOut += c;
  return true;
}

// True when APrinted, from the type tag on, is the library's quoted form of
// AOctets, or (ACut) begins as that form. Compared as it goes: a trap of many
// strings builds no copy of each.
bool QuotedForm(std::string_view APrinted, std::string_view AOctets, bool ACut) {
  // An empty string is printed without its type tag.
  if (AOctets.empty() && APrinted == "\"\"") return true;
  size_t at = 0;
  // The next character of the form; a cut printing may end anywhere.
  const auto take = [&](char c) { return at == APrinted.size() ? ACut : APrinted[at++] == c; };
  for (char c : std::string_view("STRING: \""))
    if (!take(c)) return false;
  for (char c : AOctets)
    if (((c == '"' || c == '\\') && !take('\\')) || !take(c)) return false;
  return take('"') && at == APrinted.size();
}

// True when APrinted, from the type tag on, is what a text hint of chunks of
// AOctets.TextChunk octets prints of the bytes; AText is then the text it
// stands for.
bool HintedText(std::string_view APrinted, const TOctets& AOctets, bool ACut, std::string& AText) {
  const std::string_view bytes = AOctets.Bytes;
  std::string form = "STRING: ";
  AText.clear();
  for (size_t at = 0; at < bytes.size(); at += AOctets.TextChunk) {
    const std::string_view chunk = bytes.substr(at, AOctets.TextChunk);
    if (chunk.find('\0') == npos) {
      form += chunk;
      AText += chunk;
      continue;
    }
    for (char c : chunk) AText += AppendAscii(form, c) ? c : '.';
  }
  if (ACut) return APrinted.size() <= form.size() && form.compare(0, APrinted.size(), APrinted) == 0;
  return APrinted == form;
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

size_t TextHintChunk(const char* AHint) {
  if (!AHint || !isdigit(static_cast<unsigned char>(*AHint))) return 0;
  size_t width = 0;
  for (; isdigit(static_cast<unsigned char>(*AHint)); ++AHint) {
    width = width * 10 + (*AHint - '0');
    if (width > 65535) return 0;
  }
  return (AHint[0] == 'a' || AHint[0] == 't') && AHint[1] == '\0' ? width : 0;
}

TValueText ApplyValueRules(std::string_view APrinted, bool ACut, const TOctets* AOctets) {
  TValueText r;
  std::string text;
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
  } else if (AOctets && QuotedForm(p.substr(tag), AOctets->Bytes, ACut)) {
    // The library added the quotes and a backslash before each quote and
    // backslash; the bytes themselves are the text.
    r.HasS = true;
    r.S = JsonEscape(AOctets->Bytes);
  } else if (AOctets && AOctets->TextChunk && HintedText(p.substr(tag), *AOctets, ACut, text)) {
    r.HasS = true;
    r.S = JsonEscape(text);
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
