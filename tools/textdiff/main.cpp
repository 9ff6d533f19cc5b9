// Differential run of the decoded texts: bindings of every SNMP type and its
// extremes go to the real gateway on four roads (snmptrap and a BER encoder
// of this program's own, each over SNMPv1 and SNMPv3), and what a subscribed
// client receives is compared with what the agent sent. Prints a table of
// counts by class (equal, and each way a text differs, with its cause) and
// the bindings of every class that is not plain equality.
//
// Run as root with tools/textdiff.sh (a network namespace of its own). Not a
// test: it reports, it does not judge.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Ber.h"
#include "Client.h"
#include "Gateway.h"
#include "Net.h"
#include "TrapJson.h"

namespace {

using orvtest::TTrapValue;
namespace ber = orvtest::ber;

// One binding: its OID and a value of one SNMP type.
struct TCase {
  std::string Oid;
  // Drives the switches in Words, Value and Judge. 'q' and 'I' are handled only by Value; they are
  // always BerOnly, so the snmptrap roads never carry them.
  char Type;          // snmptrap's letter: s i u c C t a o n, or 'q' (Opaque), 'I' (raw INTEGER)
  std::string Bytes;  // s: the string; o: OID text; a: address text; q, I: raw contents
  // Used by 'i' only. Unsigned is used by 'u', 'c', 't' and 'C'. The other field stays zero.
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  std::string What;   // a short name for the report
  // Besides keeping the case off the snmptrap roads, main sends such a case as a trap of its own.
  bool BerOnly = false;  // snmptrap cannot send it
};

const std::string kPlain = ".1.3.6.1.4.1.32473.1.1.0";      // no MIB: no display hint
const std::string kDisplay = ".1.3.6.1.2.1.1.6.0";          // sysLocation.0, DisplayString
const std::string kPhys = ".1.3.6.1.2.1.2.2.1.6.2";         // ifPhysAddress.2, hint 1x:
const std::string kInteger = ".1.3.6.1.4.1.32473.1.2.0";
const std::string kEngineV3 = "0x80009FD105001122334455";   // user "diff", authPriv
// Built with an explicit length because it holds NUL bytes, which the const char* constructor
// would stop at. It serves as both engine IDs in V3Trap.
const std::string kEnginePlain("\x80\x00\x9f\xd1\x05\x00\x11\x22\x33\x44\x66", 11);  // "plain"

// Uppercase, two digits a byte, no separators: "a\0z" gives "61007A" and "" gives "". Words passes
// this to snmptrap's x type.
std::string Hex(const std::string& ABytes) {
  std::string out;
  char two[3];
  for (unsigned char c : ABytes) {
    snprintf(two, sizeof two, "%02X", c);
    out += two;
  }
  return out;
}

// Shows a text in one line: printable ASCII as it is, other bytes as \xNN.
std::string Shown(const std::string& AText, size_t AMax = 60) {
  std::string out;
  char four[5];
  for (size_t i = 0; i < AText.size() && i < AMax; ++i) {
    const unsigned char c = AText[i];
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      snprintf(four, sizeof four, "\\x%02x", c);
      out += four;
    }
  }
  // Only a text cut at AMax gets the total length, e.g. "...(3000 bytes)".
  if (AText.size() > AMax) out += "...(" + std::to_string(AText.size()) + " bytes)";
  return out;
}

// The order matters: main packs consecutive cases into shared traps. A case whose OID or type goes
// wrong can therefore shift what neighbouring bindings are compared with.
std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  // Adds an OCTET STRING case; BerOnly stays false, so it goes on all four roads.
  const auto text = [&](const std::string& AOid, const std::string& ABytes, const std::string& AWhat) {
    cases.push_back({AOid, 's', ABytes, 0, 0, AWhat});
  };
  // Every byte value between two letters, and all 256 in one string, on an
  // object without and one with a display hint.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const std::string& oid : {kPlain, kDisplay}) {
    // 256 cases per OID, each byte framed by 'a' and 'z', so leading or trailing handling cannot
    // hide it.
    for (int b = 0; b < 256; ++b) text(oid, std::string("a") + char(b) + "z", "byte " + std::to_string(b));
    text(oid, all, "every byte");
    text(oid, "", "empty");
    for (const char* t : {"\"", "\"\"", "\"abc\"", "\"a\\\"b\"", "\\", "\\\\", "\"C:\\new\\temp\"",
                          "\\u0041", "\"\\u0000\"", "\"\\ud800\\udc00\"", "\\ud800", "\\x41",
                          "a\\\"b\\\\c", "\\\"", "\"\\\"", "'single'", "{\"json\": 1}",
                          "OID: 1.3.6", "STRING: \"x\"", "INTEGER: 5", "Timeticks: (5) x",
                          "Wrong Type (should be INTEGER): STRING: \"x\"", " lead and trail ",
                          "tab\there", "line\nbreak", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
                          "\xe2\x80\xae bidi", "\xc2\x85 nel", "\xc3", "\xff\xfe", "\xc0\xaf",
                          "\xed\xa0\x80", "\xf4\x90\x80\x80"})
      text(oid, t, "text");
    // These cases sit on either side of the 255-byte piece that Judge's DisplayString rule works
    // in.
    text(oid, std::string(255, 'x'), "255 bytes");
    text(oid, std::string(256, 'y'), "256 bytes");
    // Longer than 1000 bytes, so main sends it alone.
    text(oid, std::string(3000, '"'), "3000 quotes");
  }
  for (const std::string& bytes : {std::string(""), std::string("\x00\x11\x22\x33\x44\x55", 6),
                                   std::string("a\0z", 3), std::string(all)})
    text(kPhys, bytes, "formatted by its hint");
  // The longest strings that fit one datagram and one frame.
  text(kPlain, std::string(60000, 'L'), "60000 bytes");
  text(kDisplay, std::string(60000, 'D'), "60000 bytes");

  // These values lie inside the signed 32-bit range, so snmptrap sends them too. The next group
  // lies outside and is BerOnly.
  for (int64_t v : {int64_t(0), int64_t(1), int64_t(-1), int64_t(2147483647), int64_t(-2147483648)})
    cases.push_back({kInteger, 'i', "", v, 0, "INTEGER " + std::to_string(v)});
  for (int64_t v : {int64_t(2147483648), int64_t(4294967295), int64_t(4294967296), int64_t(-2147483649),
                    INT64_MAX, INT64_MIN})
    cases.push_back({kInteger, 'i', "", v, 0, "INTEGER " + std::to_string(v), true});
  // Raw contents bypass ber::Integer, giving nine content bytes, one more than an int64_t holds.
  cases.push_back({kInteger, 'I', std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00", 9), 0, 0,
                   "INTEGER of 9 bytes", true});
  // The bounds of the unsigned 32-bit types, sent on every road.
  for (uint64_t v : {uint64_t(0), uint64_t(4294967295)}) {
    cases.push_back({kInteger, 'u', "", 0, v, "Gauge32 " + std::to_string(v)});
    cases.push_back({kInteger, 'c', "", 0, v, "Counter32 " + std::to_string(v)});
    cases.push_back({kInteger, 't', "", 0, v, "Timeticks " + std::to_string(v)});
  }
  // The first value above INT32_MAX; Judge's 't' branch compares it through a cast of v.I to
  // uint64_t.
  cases.push_back({kInteger, 't', "", 0, 2147483648u, "Timeticks 2147483648"});
  for (uint64_t v : {uint64_t(4294967296), uint64_t(UINT64_MAX)}) {
    cases.push_back({kInteger, 'u', "", 0, v, "Gauge32 " + std::to_string(v), true});
    cases.push_back({kInteger, 'c', "", 0, v, "Counter32 " + std::to_string(v), true});
    cases.push_back({kInteger, 't', "", 0, v, "Timeticks " + std::to_string(v), true});
  }
  // Counter64 needs no BerOnly: its full 64-bit range is legal.
  for (uint64_t v : {uint64_t(0), uint64_t(UINT64_MAX)})
    cases.push_back({kInteger, 'C', "", 0, v, "Counter64 " + std::to_string(v)});
  for (const char* a : {"0.0.0.0", "192.0.2.1", "255.255.255.255"})
    cases.push_back({kInteger, 'a', a, 0, 0, "IpAddress"});
  // ".1.3" has two dots, and each pass adds one, so the loop stops at 128 arcs: 1, 3 and 126
  // copies of 4294967295.
  std::string longOid = ".1.3";
  while (std::count(longOid.begin(), longOid.end(), '.') < 128) longOid += ".4294967295";
  for (const std::string& o : {std::string(".0.0"), std::string(".1.3"),
                               std::string(".1.3.6.1.4.1.32473.5"), std::string(".1.3.6.1.6.3.1.1.5.1"),
                               longOid})
    cases.push_back({kInteger, 'o', o, 0, 0, "OID of " + std::to_string(std::count(o.begin(), o.end(), '.')) + " arcs"});
  cases.push_back({longOid, 'i', "", 5, 0, "binding named by 128 arcs"});
  cases.push_back({kInteger, 'n', "", 0, 0, "NULL"});
  for (const std::string& raw : {std::string(""), std::string("\x01\x02", 2),
                                 std::string("\x9f\x78\x04\x3f\xc0\x00\x00", 7)})
    cases.push_back({kInteger, 'q', raw, 0, 0, "Opaque", true});
  // main finds this case by the words "SNMPv1 only" in What and skips it on the SNMPv3 roads, so
  // that text must stay.
  cases.push_back({".1.3.6.1.6.3.1.1.4.1.0", 'o', ".1.3.6.1.6.3.1.1.5.3", 0, 0,
                   "snmpTrapOID.0 (SNMPv1 only)"});
  return cases;
}

// snmptrap's three words for a case.
std::vector<std::string> Words(const TCase& c) {
  switch (c.Type) {
    case 's':
      if (c.Bytes.find('\0') != std::string::npos || c.Bytes.empty()) return {c.Oid, "x", Hex(c.Bytes)};
      return {c.Oid, "s", c.Bytes};
    case 'i': return {c.Oid, "i", std::to_string(c.Signed)};
    case 'u': case 'c': case 't': case 'C': return {c.Oid, std::string(1, c.Type), std::to_string(c.Unsigned)};
    case 'a': case 'o': return {c.Oid, std::string(1, c.Type), c.Bytes};
    // Reached by 'n'. 'q' and 'I' would also land here, but being BerOnly they never reach
    // snmptrap.
    default: return {c.Oid, "n", ""};
  }
}

// Minimal big-endian contents. The do-while gives zero one byte, 00. A leading 00 is added when
// the top bit is set, so the value is not read as negative: 4294967295 becomes 00 FF FF FF FF,
// five bytes, and UINT64_MAX becomes nine.
std::string Unsigned(unsigned char ATag, uint64_t AValue) {
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>(AValue & 0xFF));
    AValue >>= 8;
  } while (AValue);
  if (static_cast<unsigned char>(out[0]) & 0x80) out.insert(out.begin(), '\0');
  return ber::Tlv(ATag, out);
}

// The BER of a case's value.
std::string Value(const TCase& c) {
  switch (c.Type) {
    // The SNMP tags: 04 OCTET STRING, 02 INTEGER, 40 IpAddress, 41 Counter32, 42 Gauge32, 43
    // TimeTicks, 44 Opaque, 46 Counter64 and 05 NULL.
    case 's': return ber::Tlv(0x04, c.Bytes);
    case 'i': return ber::Integer(0x02, c.Signed);
    case 'I': return ber::Tlv(0x02, c.Bytes);
    case 'u': return Unsigned(0x42, c.Unsigned);
    case 'c': return Unsigned(0x41, c.Unsigned);
    case 't': return Unsigned(0x43, c.Unsigned);
    case 'C': return Unsigned(0x46, c.Unsigned);
    case 'a': {
      in_addr a;
      inet_pton(AF_INET, c.Bytes.c_str(), &a);
      return ber::Tlv(0x40, std::string(reinterpret_cast<const char*>(&a), 4));
    }
    case 'o': return ber::Oid(c.Bytes);
    case 'q': return ber::Tlv(0x44, c.Bytes);
    default: return ber::Tlv(0x05, "");
  }
}

// An SNMPv3 noAuthNoPriv SNMPv2-Trap of the user "plain", coldStart.
std::string V3Trap(const std::string& ABindings) {
  // The message is built from the inside out. sysUpTime.0 and snmpTrapOID.0 come before the cases,
  // which is why main skips one reported value on SNMPv3 roads.
  const std::string head = ber::Binding(".1.3.6.1.2.1.1.3.0", Unsigned(0x43, 4242)) +
                           ber::Binding(".1.3.6.1.6.3.1.1.4.1.0", ber::Oid(".1.3.6.1.6.3.1.1.5.1"));
  // An SNMPv2-Trap PDU with request-id 77 and error status and index 0.
  const std::string pdu = ber::Tlv(0xA7, ber::Integer(0x02, 77) + ber::Integer(0x02, 0) +
                                             ber::Integer(0x02, 0) + ber::Tlv(0x30, head + ABindings));
  const std::string scoped = ber::Tlv(0x30, ber::Tlv(0x04, kEnginePlain) + ber::Tlv(0x04, "") + pdu);
  // Engine boots 1, time 100, user "plain", and empty authentication and privacy parameters,
  // matching the noAuthNoPriv flags below.
  const std::string usm = ber::Tlv(0x30, ber::Tlv(0x04, kEnginePlain) + ber::Integer(0x02, 1) +
                                             ber::Integer(0x02, 100) + ber::Tlv(0x04, "plain") +
                                             ber::Tlv(0x04, "") + ber::Tlv(0x04, ""));
  // msgID 4242, maximum size 65507, a single zero flags byte (no auth, no priv) and security model
  // 3, which is USM.
  const std::string global = ber::Tlv(0x30, ber::Integer(0x02, 4242) + ber::Integer(0x02, 65507) +
                                                ber::Tlv(0x04, std::string(1, '\0')) +
                                                ber::Integer(0x02, 3));
  // Version 3. The USM parameters are wrapped in an OCTET STRING, as SNMPv3 requires.
  return ber::Tlv(0x30, ber::Integer(0x02, 3) + global + ber::Tlv(0x04, usm) + scoped);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when AText is ABytes in hex: pairs separated by blanks and line
// breaks (Hex-STRING), or (AColons) one or two digits a byte between colons.
bool HexEquals(const std::string& AText, const std::string& ABytes, bool AColons) {
  std::string bytes;
  size_t i = 0;
  while (i < AText.size()) {
    if (AText[i] == ' ' || AText[i] == '\n' || (AColons && AText[i] == ':')) {
      ++i;
      continue;
    }
    int v = HexDigit(AText[i]);
    if (v < 0) return false;
    // i is advanced before the second digit is looked at, so a lone digit at the end or before a
    // separator stays one byte.
    if (++i < AText.size() && HexDigit(AText[i]) >= 0) v = v * 16 + HexDigit(AText[i++]);
    bytes += static_cast<char>(v);
  }
  return bytes == ABytes;
}

// What AText would be with each byte that is not part of valid UTF-8 taken
// as its Latin-1 character (the gateway's \u00XX).
std::string Latin1ForInvalid(const std::string& ABytes) {
  std::string out;
  for (size_t i = 0; i < ABytes.size();) {
    const unsigned char c = ABytes[i];
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool ok = n && i + n <= ABytes.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(ABytes[i + k]) & 0xC0) == 0x80;
    if (ok && n == 3) {
      const unsigned char d = ABytes[i + 1];
      ok = !(c == 0xE0 && d < 0xA0) && !(c == 0xED && d > 0x9F);
    }
    if (ok && n == 4) {
      const unsigned char d = ABytes[i + 1];
      ok = !(c == 0xF0 && d < 0x90) && !(c == 0xF4 && d > 0x8F);
    }
    if (ok) {
      out.append(ABytes, i, n);
      i += n;
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  return out;
}

// The class of what the client got for a case.
std::string Judge(const TCase& c, const TTrapValue& v) {
  // A wrong OID usually means bindings were dropped or reordered, so this check comes before any
  // value comparison.
  if (v.Oid != c.Oid) return "DIFFERS: another binding's OID";
  // A missing text is compared as "", so a NULL or number never matches by accident only through
  // S.
  const std::string s = v.HasS ? v.S : "";
  switch (c.Type) {
    case 's': {
      if (v.HasI || v.HasO || !v.HasS) return "DIFFERS: fields";
      if (s == c.Bytes) return "equal";
      if (c.Oid == kPhys && HexEquals(s, c.Bytes, true)) return "equal: printed by its display hint (1x:)";
      if (HexEquals(s, c.Bytes, false)) return "equal: Hex-STRING (not all printable ASCII, no display hint)";
      if (s == Latin1ForInvalid(c.Bytes)) return "gateway: byte not part of UTF-8, as its Latin-1 character (\\u00XX)";
      // A DisplayString prints a piece of 255 bytes that holds a NUL as ASCII.
      std::string dotted = c.Bytes;
      // For each 255-byte piece (at = 0, 255, 510...) that holds a NUL, every byte that is neither
      // printable nor blank becomes '.'. find may look past the piece; any NUL found at or beyond
      // at+255 skips it.
      for (size_t at = 0; at < dotted.size(); at += 255) {
        if (dotted.find('\0', at) >= at + 255) continue;
        for (size_t i = at; i < dotted.size() && i < at + 255; ++i)
          if (!isprint(static_cast<unsigned char>(dotted[i])) && !isspace(static_cast<unsigned char>(dotted[i])))
            dotted[i] = '.';
      }
      // The dotted text still goes through Latin1ForInvalid, for its pieces without a NUL.
      if (c.Oid == kDisplay && s == Latin1ForInvalid(dotted))
        return "library: DisplayString piece holding a NUL, bytes neither printable nor blank as '.'";
      return "DIFFERS";
    }
    case 'i':
      if (v.HasI && v.I == c.Signed) return "equal";
      // A value outside the signed 32-bit range arrives without I, carrying the library's whole
      // printing instead.
      if (!v.HasI && s == "INTEGER: " + std::to_string(c.Signed))
        return "equal: outside the signed 32-bit range, the whole printing in \"s\"";
      return "library: INTEGER outside -2^31..2^32-1, cut by the library to " + (v.HasI ? std::to_string(v.I) : s);
    case 'I': return v.HasI ? "library: 9-byte INTEGER read as " + std::to_string(v.I) : "library: 9-byte INTEGER printed as " + s;
    case 't':
      if (v.HasI && static_cast<uint64_t>(v.I) == c.Unsigned) return "equal";
      // rfind with position 0 is a prefix test: only the "Timeticks: (N)" head must match, not the
      // readable time that follows.
      if (s.rfind("Timeticks: (" + std::to_string(c.Unsigned) + ")", 0) == 0)
        return "equal: outside the signed 32-bit range, the whole printing in \"s\"";
      return "library: Timeticks above 2^32-1, cut by the library to " + (v.HasI ? std::to_string(v.I) : s);
    case 'u': case 'c': case 'C': {
      const char* tag = c.Type == 'u' ? "Gauge32: " : c.Type == 'c' ? "Counter32: " : "Counter64: ";
      if (s == tag + std::to_string(c.Unsigned)) return "equal";
      return std::string("library: ") + tag + "above 2^32-1, cut by the library to " + s;
    }
    case 'a': return s == "IpAddress: " + c.Bytes ? "equal" : "DIFFERS";
    case 'o': return v.HasO && v.O == c.Bytes ? "equal" : "DIFFERS";
    // An Opaque is always counted as equal, with the library's printing recorded in the class
    // itself.
    case 'q': return "equal: Opaque printed by the library as " + s;
    default: return s == "NULL" ? "equal" : "DIFFERS";
  }
}

// Counts and Samples are std::maps, so the report lists classes sorted by their text. Bindings
// totals every noted binding.
struct TRun {
  std::map<std::string, int> Counts;
  std::map<std::string, std::vector<std::string>> Samples;
  int Bindings = 0;
  void Note(const std::string& ARoad, const TCase& c, const std::string& AClass, const std::string& AGot) {
    ++Bindings;
    ++Counts[AClass];
    // Equal bindings are the bulk, so only their count is kept.
    if (AClass != "equal")
      Samples[AClass].push_back(ARoad + ": " + c.What + " " + Shown(c.Bytes) + " -> " + Shown(AGot));
  }
};

}  // namespace

int main() {
  // An empty answer means the namespace was entered.
  const std::string why = orvtest::EnterNetworkNamespace();
  if (!why.empty()) {
    fprintf(stderr, "textdiff: %s\n", why.c_str());
    return 2;
  }
  e2e::TGateway g;
  e2e::TClient client;
  if (!g.StartService() || !client.Connect()) {
    fprintf(stderr, "textdiff: the gateway did not start:\n%s\n", g.RunnerOutput().c_str());
    return 2;
  }
  // Sets up three users: the community "public" (SNMPv1 roads), "diff" with auth and priv
  // (snmptrap SNMPv3) and "plain" without (V3Trap).
  client.Command(R"({"cmd": 5, "user": [{"community": "public"}, {"name": "diff", "mac": "00:11:22:33:44:55", )"
                 R"("auth_type": 2, "auth_pass": "authpass123", "priv_type": 2, "priv_pass": "privpass123"}, )"
                 R"({"name": "plain", "mac": "00:11:22:33:44:66"}]})");
  // Waits for the log line of "plain" being created, so that no trap is sent before that user
  // exists.
  client.WaitLog("SNMP user 'plain:00:11:22:33:44:66' [CREATE]");

  const std::vector<TCase> cases = Cases();
  TRun run;
  const char* roads[] = {"snmptrap SNMPv1", "snmptrap SNMPv3", "BER SNMPv1", "BER SNMPv3"};
  for (int road = 0; road < 4; ++road) {
    // Odd roads are SNMPv3; roads 2 and 3 are built by this program's BER encoder.
    const bool v3 = road % 2 == 1, byBer = road >= 2;
    // Traps of up to 16 bindings, a long one alone.
    std::vector<std::vector<const TCase*>> traps;
    for (const TCase& c : cases) {
      if ((c.BerOnly && !byBer) || (v3 && c.What.find("SNMPv1 only") != std::string::npos)) continue;
      // Long values and the extremes the library may refuse go alone.
      const auto alone = [](const TCase* t) { return t->Bytes.size() > 1000 || t->BerOnly; };
      // A new trap starts for the first case, for a case that goes alone, when the last trap holds
      // 16, or when the last trap's first case went alone. Each alone case is thus a trap of one.
      if (traps.empty() || alone(&c) || traps.back().size() >= 16 || alone(traps.back().front()))
        traps.emplace_back();
      traps.back().push_back(&c);
    }
    for (const auto& trap : traps) {
      bool sent;
      if (byBer) {
        std::string bindings;
        for (const TCase* c : trap) bindings += ber::Binding(c->Oid, Value(*c));
        // The SNMPv1 trap has generic and specific trap 0 under the same enterprise as snmptrap's.
        sent = e2e::TGateway::SendDatagram(v3 ? V3Trap(bindings)
                                              : ber::V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, bindings));
      } else {
        // The empty word sits in snmptrap's uptime position, both after the address in the SNMPv3
        // form and after the generic and specific numbers in the SNMPv1 one.
        std::vector<std::string> args =
            v3 ? std::vector<std::string>{"-v", "3", "-e", kEngineV3, "-u", "diff", "-l", "authPriv", "-a",
                                          "SHA", "-A", "authpass123", "-x", "AES", "-X", "privpass123",
                                          "127.0.0.1:162", "", ".1.3.6.1.6.3.1.1.5.1"}
               : std::vector<std::string>{"-v", "1", "-c", "public", "127.0.0.1:162",
                                          ".1.3.6.1.4.1.32473", "127.0.0.1", "0", "0", ""};
        for (const TCase* c : trap)
          for (const std::string& w : Words(*c)) args.push_back(w);
        sent = g.SendTrap(args);
      }
      // A trap the sender refused waits for nothing and gets an empty body.
      const std::string body = sent ? client.NextCommand(5000) : "";
      std::vector<TTrapValue> values;
      // The count check below needs exactly first + trap.size() values. Otherwise the whole trap
      // counts as failed, since the order could no longer pair values with cases.
      const size_t first = v3 ? 1 : 0;  // sysUpTime.0
      if (body.empty() || !orvtest::TrapValues(body, values) || values.size() != first + trap.size()) {
        // Failure is laid on the sender when it refused, on the library when nothing arrived, and
        // otherwise on an unreadable or miscounted body.
        const std::string why = !sent ? "not sent: the sender refused it"
                                : body.empty() ? "library: the trap dropped, no trap arrived"
                                               : "DIFFERS: elements";
        // Each binding of a failed trap gets the same class, so one lost trap of 16 adds 16 to it.
        for (const TCase* c : trap) run.Note(roads[road], *c, why, body.substr(0, 80));
        continue;
      }
      for (size_t i = 0; i < trap.size(); ++i) {
        const TTrapValue& v = values[first + i];
        const std::string got = v.HasS ? v.S : v.HasO ? v.O : v.HasI ? std::to_string(v.I) : "";
        run.Note(roads[road], *trap[i], Judge(*trap[i], v), got);
      }
    }
  }
  // Stopped before printing, so the report is not mixed with the gateway's own shutdown.
  g.Stop();

  // A Markdown table of classes, then the sample bindings of each class that is not plain "equal".
  printf("| class | bindings |\n|---|--:|\n");
  for (const auto& k : run.Counts) printf("| %s | %d |\n", k.first.c_str(), k.second);
  printf("| all | %d |\n\n", run.Bindings);
  for (const auto& k : run.Samples) {
    printf("%s:\n", k.first.c_str());
    for (const std::string& line : k.second) printf("    %s\n", line.c_str());
  }
  return 0;
}
