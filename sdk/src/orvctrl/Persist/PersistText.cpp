#include "PersistText.h"

namespace orvpersist {

namespace {

// The code unit of the four hex digits at AText[AAt], or -1.
long HexUnit(std::string_view AText, size_t AAt) {
  if (AAt > AText.size() || AText.size() - AAt < 4) return -1;
  long unit = 0;
  for (size_t k = AAt; k < AAt + 4; ++k) {
    const char c = AText[k];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// The character of the \u escape whose backslash is AText[AAt], a high
// surrogate joined with the low one that must follow it; AEnd is set past
// what was read. -1 when no \u and four hex digits stand there, -2 for a
// surrogate outside a high-low pair.
long UnicodeEscape(std::string_view AText, size_t AAt, size_t& AEnd) {
  if (AText.substr(AAt, 2) != "\\u") return -1;
  const long unit = HexUnit(AText, AAt + 2);
  if (unit < 0) return -1;
  AEnd = AAt + 6;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  const long low = AText.substr(AEnd, 2) == "\\u" ? HexUnit(AText, AEnd + 2) : -1;
  if (unit > 0xDBFF || low < 0xDC00 || low > 0xDFFF) return -2;
  AEnd += 6;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

// Length of the escape whose backslash is AText[AAt] by its shape alone: 2
// for a one-letter escape, 6 for \u and four hex digits, else 0.
size_t EscapeShape(std::string_view AText, size_t AAt) {
  if (AAt + 1 >= AText.size()) return 0;
  switch (AText[AAt + 1]) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
      return 2;
    case 'u':
      return HexUnit(AText, AAt + 2) < 0 ? 0 : 6;
    default:
      return 0;
  }
}

// Length of the valid escape at AText[AAt], a surrogate pair taken as one of
// 12 characters; 0 for a malformed one and a surrogate outside a pair.
size_t EscapeLength(std::string_view AText, size_t AAt) {
  const size_t shape = EscapeShape(AText, AAt);
  if (shape != 6) return shape;
  size_t end = AAt;
  return UnicodeEscape(AText, AAt, end) < 0 ? 0 : end - AAt;
}

void AppendU00(std::string& AOut, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  AOut += "\\u00";
  AOut += hex[c >> 4];
  AOut += hex[c & 15];
}

void AppendUtf8(std::string& AOut, long ACode) {
  if (ACode < 0x80) {
    AOut += static_cast<char>(ACode);
  } else if (ACode < 0x800) {
    AOut += static_cast<char>(0xC0 | ACode >> 6);
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else if (ACode < 0x10000) {
    AOut += static_cast<char>(0xE0 | ACode >> 12);
    AOut += static_cast<char>(0x80 | (ACode >> 6 & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | ACode >> 18);
    AOut += static_cast<char>(0x80 | (ACode >> 12 & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode >> 6 & 0x3F));
    AOut += static_cast<char>(0x80 | (ACode & 0x3F));
  }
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
    size_t n = 1;
    if (c == '\\') {
      n = AKeep ? EscapeLength(AText, i) : 0;
      if (n) {
        out.append(AText, i, n);
      } else if (AKeep && EscapeShape(AText, i) == 6) {
        out += "\\ufffd";  // a surrogate outside a pair is no UTF-16
        n = 6;
      } else {
        out += "\\\\";
        n = 1;
      }
    } else if (c == '"') {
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
    } else if (c >= 0x80 && (n = Utf8Length(AText, i)) != 0) {
      out.append(AText, i, n);
    } else if (c >= 0x80) {
      AppendU00(out, c);  // not UTF-8: taken as the Latin-1 character
      n = 1;
    } else {
      out += static_cast<char>(c);
    }
    i += n;
  }
  return out;
}

}  // namespace

size_t Utf8Length(std::string_view AText, size_t AAt, unsigned* ACode) {
  const unsigned char lead = AText[AAt];
  size_t length;
  unsigned code, least;
  if (lead < 0x80) {
    length = 1, code = lead, least = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (AText.size() - AAt < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char c = AText[AAt + k];
    if ((c & 0xC0) != 0x80) return 0;
    code = code << 6 | (c & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (ACode) *ACode = code;
  return length;
}

std::string JsonEscape(std::string_view AText) { return Escape(AText, false); }

std::string JsonKeepEscapes(std::string_view AText) { return Escape(AText, true); }

size_t JsonCutLength(std::string_view AEscaped, size_t AMax) {
  size_t i = 0;
  while (i < AEscaped.size()) {
    size_t n = 1;
    if (AEscaped[i] == '\\') {
      n = EscapeLength(AEscaped, i);
      if (!n) n = EscapeShape(AEscaped, i);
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

bool UnescapeText(std::string_view AEscaped, std::string& AText) {
  AText.clear();
  AText.reserve(AEscaped.size());
  size_t i = 0;
  while (i < AEscaped.size()) {
    const size_t slash = AEscaped.find('\\', i);
    if (slash == std::string_view::npos) {
      AText.append(AEscaped, i);
      break;
    }
    AText.append(AEscaped, i, slash - i);
    if (slash + 1 >= AEscaped.size()) return false;
    i = slash + 2;
    switch (AEscaped[slash + 1]) {
      case '"': AText += '"'; break;
      case '\\': AText += '\\'; break;
      case '/': AText += '/'; break;
      case 'b': AText += '\b'; break;
      case 'f': AText += '\f'; break;
      case 'n': AText += '\n'; break;
      case 'r': AText += '\r'; break;
      case 't': AText += '\t'; break;
      case 'u': {
        const long code = UnicodeEscape(AEscaped, slash, i);
        if (code <= 0) return false;  // malformed, or a NUL
        AppendUtf8(AText, code);
        break;
      }
      default:
        return false;
    }
  }
  return AText.find('\0') == std::string::npos;
}

}  // namespace orvpersist
