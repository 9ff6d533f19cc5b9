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

// The value rules on the type tag that begins the printed value (or follows
// the library's "Wrong Type (should be ...): "): "OID: ", "Timeticks: (",
// "STRING: " or "Hex-STRING: ", "INTEGER: ", else the whole text. A number
// outside the signed 32-bit range gives no "i"; the element then carries the
// whole printed value in "s" instead.
//
// AOctets holds an OCTET STRING binding's own bytes. When the printing is
// the library's quoted form of them ("STRING: ", the bytes in double quotes
// with a backslash added before each double quote and backslash; "" alone
// for no bytes), "s" is those bytes. Every other string printing (a display
// hint that prints the bytes as they are or formats them, Hex-STRING) is
// taken as printed: nothing is stripped or decoded that the library did not
// add. A printing cut short (ACut) need only begin as the quoted form.
TValueText ApplyValueRules(std::string_view APrinted, bool ACut = false,
                           const std::string_view* AOctets = nullptr);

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
