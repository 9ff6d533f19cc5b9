// The value rules and the JSON escaping on arbitrary text: every text they
// give for a decoded trap must be a valid JSON string body, an OCTET STRING
// printed quoted or verbatim must give its own bytes, escaping must be
// reversible (also by the JSON layer's decoding), a cut must never split an
// escape or a character, and the number reader must agree with the C
// library's.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "StrictJson.h"
#include "FuzzCommon.h"
#include "SnmpValueRules.h"
#include "orvctrl/Persist/PersistText.h"

namespace {

bool IsBody(const std::string& AText) { return strictjson::IsStrictJson("\"" + AText + "\""); }

int Hex(char c) {
  return isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
}

// Undoes JsonEscape: every \u00XX it writes stands for the one byte XX.
std::string Unescape(const std::string& AText) {
  std::string out;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] != '\\') {
      out += AText[i];
      continue;
    }
    char c = AText[++i];
    switch (c) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        FUZZ_CHECK(AText.compare(i + 1, 2, "00") == 0);
        out += static_cast<char>(Hex(AText[i + 3]) * 16 + Hex(AText[i + 4]));
        i += 4;
        break;
      default: out += c;
    }
  }
  return out;
}

// The library's quoted printing of an OCTET STRING.
std::string Quoted(const std::string& AOctets) {
  if (AOctets.empty()) return "\"\"";
  std::string out = "STRING: \"";
  for (char c : AOctets) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The library's printing of AOctets under a text hint of AChunk octets a
// chunk (a chunk with a NUL as escaped ASCII), and the text it stands for.
std::pair<std::string, std::string> Hinted(const std::string& AOctets, size_t AChunk) {
  std::string printing = "STRING: ", text;
  for (size_t at = 0; at < AOctets.size(); at += AChunk) {
    const std::string chunk = AOctets.substr(at, AChunk);
    const bool ascii = chunk.find('\0') != std::string::npos;
    for (char c : chunk) {
      const bool shown = !ascii || isprint(static_cast<unsigned char>(c)) ||
                         isspace(static_cast<unsigned char>(c));
      if (ascii && shown && (c == '"' || c == '\\')) printing += '\\';
      printing += shown ? c : '.';
      text += shown ? c : '.';
    }
  }
  return {printing, text};
}

// ReadInt's reference: strtoll on the text, fit checked against int.
void CheckReadInt(const std::string& AText) {
  int value = 12345;
  const bool fits = orvsnmp::ReadInt(AText.c_str(), value);
  errno = 0;
  long long ref = std::strtoll(AText.c_str(), nullptr, 10);
  const bool refFits = errno != ERANGE && ref >= INT_MIN && ref <= INT_MAX;
  FUZZ_CHECK(fits == refFits);
  if (fits) FUZZ_CHECK(value == ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  FuzzedDataProvider in(AData, ASize);
  const std::string oidText = in.ConsumeRandomLengthString(64);
  const std::string mibName = in.ConsumeRandomLengthString(64);
  const size_t cut = in.ConsumeIntegralInRange<size_t>(0, 4096);
  const std::string octets = in.ConsumeRandomLengthString(256);
  const std::string printed = in.ConsumeRemainingBytesAsString();
  const orvsnmp::TOctets octetsView{octets, cut % 300};

  // An OCTET STRING printed quoted, or verbatim by a display hint, gives its
  // bytes; cut anywhere, the quoted printing still does.
  const std::string quoted = Quoted(octets);
  const std::string escapedOctets = orvpersist::JsonEscape(octets);
  FUZZ_CHECK(orvsnmp::ApplyValueRules(quoted, false, &octetsView).S == escapedOctets);
  FUZZ_CHECK(orvsnmp::ApplyValueRules("STRING: " + octets, false, &octetsView).S == escapedOctets);
  if (octetsView.TextChunk) {
    const auto hinted = Hinted(octets, octetsView.TextChunk);
    FUZZ_CHECK(orvsnmp::ApplyValueRules(hinted.first, false, &octetsView).S ==
               orvpersist::JsonEscape(hinted.second));
  }
  if (!octets.empty()) {
    const std::string part = quoted.substr(0, std::max<size_t>(9, cut % (quoted.size() + 1)));
    FUZZ_CHECK(orvsnmp::ApplyValueRules(part, true, &octetsView).S == escapedOctets);
  }

  const orvsnmp::TValueText v = orvsnmp::ApplyValueRules(printed);
  for (const orvsnmp::TValueText& r :
       {v, orvsnmp::ApplyValueRules(printed, true, &octetsView),
        orvsnmp::ApplyValueRules(printed, false, &octetsView)}) {
    FUZZ_CHECK(r.HasS || r.HasI || printed.find("Timeticks: (") != std::string::npos ||
               printed.find("INTEGER: ") != std::string::npos);
    if (r.HasS) FUZZ_CHECK(IsBody(r.S));
    if (r.HasO) FUZZ_CHECK(r.HasS);
  }

  std::string name;
  if (orvsnmp::ApplyNameRule(printed, oidText, mibName, name))
    FUZZ_CHECK(IsBody(name));
  else
    FUZZ_CHECK(printed == oidText);

  const std::string escaped = orvpersist::JsonEscape(printed);
  FUZZ_CHECK(IsBody(escaped));
  FUZZ_CHECK(Unescape(escaped) == printed);
  FUZZ_CHECK(IsBody(orvpersist::JsonKeepEscapes(printed)));
  FUZZ_CHECK(orvpersist::JsonKeepEscapes(escaped) == escaped);

  // Decoding takes any text; an escaped one without NUL comes back whole
  // (bytes above 0x7f came out as \u00XX and decode as UTF-8, so only ASCII).
  std::string text;
  if (orvpersist::UnescapeText(printed, text)) FUZZ_CHECK(text.find('\0') == std::string::npos);
  const bool ascii = std::all_of(printed.begin(), printed.end(),
                                 [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; });
  if (ascii) FUZZ_CHECK(orvpersist::UnescapeText(escaped, text) && text == printed);

  for (const std::string* e : {&escaped, &v.S}) {
    const size_t n = orvpersist::JsonCutLength(*e, cut);
    FUZZ_CHECK(n <= cut && n <= e->size());
    FUZZ_CHECK(IsBody(e->substr(0, n)));
    if (cut >= e->size()) FUZZ_CHECK(n == e->size());
  }

  CheckReadInt(printed);
  const std::string oid = orvsnmp::BytesToOIDText(AData, ASize);
  FUZZ_CHECK(!oid.empty() && oid[0] == '.');
  return 0;
}
