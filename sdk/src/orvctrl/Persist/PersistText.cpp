#include "PersistText.h"

namespace orvpersist {

namespace {

// The code unit of the four hex digits at AText[i], or -1.
long HexUnit(std::string_view AText, size_t i) {
  if (i + 4 > AText.size()) return -1;
  long unit = 0;
  for (size_t k = i; k < i + 4; ++k) {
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

// The character of the \u escape whose backslash is AText[i], a high
// surrogate joined with the low one that must follow it; AEnd is set past
// what was read. -1 when malformed.
long UnicodeEscape(std::string_view AText, size_t i, size_t& AEnd) {
  const long unit = HexUnit(AText, i + 2);
  AEnd = i + 6;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit > 0xDBFF || AText.substr(AEnd, 2) != "\\u") return -1;  // low first, or alone
  const long low = HexUnit(AText, AEnd + 2);
  if (low < 0xDC00 || low > 0xDFFF) return -1;
  AEnd += 6;
  return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace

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
