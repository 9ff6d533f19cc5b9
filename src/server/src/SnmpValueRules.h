// Rules that turn the SNMP library's printings of one variable binding into
// the fields of a decoded-trap value element, every text in kept JSON form
// (orvpersist's PersistText.h). Pure functions on text, so they can be tested
// and fuzzed without the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvsnmp {

// What the value rules take from a printed value. Texts are already escaped
// for a JSON string.
struct TValueText {
  bool HasS = false;
  std::string S;
  bool HasI = false;
  int I = 0;
  bool HasO = false;  // the "OID: " mark: "o" comes from the binding's own value
};

// An OCTET STRING binding's own bytes, and how its display hint prints them.
struct TOctets {
  std::string_view Bytes;
  // A text hint ("255a", "255t"): the octets of each chunk it prints, a
  // chunk without a NUL as it is, one with a NUL as the library's escaped
  // ASCII (a backslash before each double quote and backslash, a byte that
  // is neither printable nor blank as '.'); 0 for any other hint or none.
  size_t TextChunk = 0;
};

// The width N of a hint of the form N followed by 'a' or 't', else 0.
size_t TextHintChunk(const char* AHint);

// The value rules on the type tag that begins the printed value (or follows
// the library's "Wrong Type (should be ...): "): "OID: ", "Timeticks: (",
// "STRING: " or "Hex-STRING: ", "INTEGER: ", else the whole text. A number
// outside the signed 32-bit range gives no "i"; the element then carries the
// whole printed value in "s" instead.
//
// AOctets is given for an OCTET STRING binding. When its printing is the one
// the library makes of those bytes, "s" is their text, without the quotes
// and backslashes the library adds: the quoted form ("STRING: ", the bytes
// in double quotes, a backslash added before each double quote and
// backslash; "" alone for no bytes) gives the bytes; a text hint's printing
// gives the bytes, but for the '.' the library prints in a chunk that holds
// a NUL. Every other string printing (a hint that formats the bytes,
// Hex-STRING) is taken as printed: nothing is stripped or decoded that the
// library did not add. A printing cut short (ACut) need only begin so.
TValueText ApplyValueRules(std::string_view APrinted, bool ACut = false,
                           const TOctets* AOctets = nullptr);

// The name rule: false (no "name") when the printed name is the OID text;
// the part after "::" when the MIB name begins with the module part before
// it; else the whole printed name. AName comes back escaped for JSON.
bool ApplyNameRule(std::string_view APrinted, std::string_view AOIDText,
                   std::string_view AMIBName, std::string& AName);

// Reads a number as decimal conversion does (blanks, sign, digits up to the
// first other character or the text's end; no digits give 0). False when it
// does not fit an int.
bool ReadInt(std::string_view AText, int& AValue);

// OID text of raw bytes read as sub-identifiers, four bytes at a time,
// little-endian; the last ALen modulo 4 bytes are ignored; none give ".".
std::string BytesToOIDText(const unsigned char* ABytes, size_t ALen);

}  // namespace orvsnmp
