// Texts and their JSON string form: UTF-8 checking, escaping for a kept JSON
// string, the cut that keeps one whole, and the text a kept string stands
// for. The one codec of the log, the decoded traps and the command texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvpersist {

// Length of the character at AText[AAt]: 1 for an ASCII byte, 2 to 4 for a
// valid UTF-8 sequence (shortest form, no surrogate, at most U+10FFFF), its
// code point then in *ACode when given; 0 for a byte that begins no valid
// character.
size_t Utf8Length(std::string_view AText, size_t AAt, unsigned* ACode = nullptr);

// Raw text in kept JSON form: double quote, backslash and control bytes get
// their escapes; a byte that is not part of valid UTF-8 becomes \u00XX (the
// Latin-1 character of that byte). Text that needs none comes back as it is.
std::string JsonEscape(std::string_view AText);

// As JsonEscape, but valid JSON escapes (\" \\ \/ \b \f \n \r \t \uXXXX)
// stay as they stand: for text that is in kept form already, such as a
// client's JSON text. A \u surrogate outside a high-low pair becomes \ufffd.
std::string JsonKeepEscapes(std::string_view AText);

// Length of the longest leading part of a kept text, at most AMax bytes, that
// cuts no escape, surrogate pair or UTF-8 character in two.
size_t JsonCutLength(std::string_view AEscaped, size_t AMax);

// Decodes the escapes of a kept JSON string (\" \\ \/ \b \f \n \r \t, and
// \uXXXX as UTF-8, a high-low surrogate pair as one character); every other
// byte is copied as it is. For texts used outside JSON, which end up as C
// strings: false, with AText undefined, on an unknown or cut escape, a
// surrogate outside a high-low pair, or \u0000 (a NUL would cut the text).
bool UnescapeText(std::string_view AEscaped, std::string& AText);

}  // namespace orvpersist
