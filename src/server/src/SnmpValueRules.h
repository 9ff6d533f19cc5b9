// Rules that turn the SNMP library's printings of one variable binding into
// the fields of a decoded-trap value element, and the JSON string escaping
// that keeps every decoded trap well-formed. Pure functions on text, so they
// can be tested and fuzzed without the library.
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
// "STRING: \"" when the quoted text closes at the printing's end, "STRING: "
// or "Hex-STRING: ", "INTEGER: ", else the whole text. A printing cut short
// (ACut) lost its closing quote: its quoted text is taken all the same. A
// number outside the signed 32-bit range gives no "i"; the element then
// carries the whole printed value in "s" instead.
TValueText ApplyValueRules(std::string_view APrinted, bool ACut = false);

// The name rule: false (no "name") when the printed name is the OID text;
// the part after "::" when the MIB name begins with the module part before
// it; else the whole printed name. AName comes back escaped for JSON.
bool ApplyNameRule(std::string_view APrinted, std::string_view AOIDText,
                   std::string_view AMIBName, std::string& AName);

// Reads a number as decimal conversion does (blanks, sign, digits up to the
// first other character or the text's end; no digits give 0). False when it
// does not fit an int.
bool ReadInt(std::string_view AText, int& AValue);

// JSON string escaping of raw text: double quote, backslash and control
// characters get their escapes; bytes that are not UTF-8 become \u00XX.
// Text that needs none of that comes back unchanged.
std::string JsonEscape(std::string_view AText);

// As JsonEscape, but escape sequences that are already valid JSON (\" \\ \/
// \b \f \n \r \t \uXXXX) are kept as they stand: for text that is already in
// escaped form, such as the inside of a quoted string the library printed.
// A surrogate escape that is not half of a high-low pair becomes \ufffd.
std::string JsonKeepEscapes(std::string_view AText);

// Length of the longest leading part of an escaped text, at most AMax bytes,
// that does not cut an escape sequence, a surrogate pair or a UTF-8
// character in two.
size_t JsonCutLength(std::string_view AEscaped, size_t AMax);

// OID text of raw bytes read as sub-identifiers, four bytes at a time,
// little-endian; the last ALen modulo 4 bytes are ignored; none give ".".
std::string BytesToOIDText(const unsigned char* ABytes, size_t ALen);

}  // namespace orvsnmp
