// The text that a string leaf's kept JSON form stands for.
#pragma once

#include <string>
#include <string_view>

namespace orvpersist {

// Decodes the escapes of a kept JSON string (\" \\ \/ \b \f \n \r \t, and
// \uXXXX as UTF-8, a high-low surrogate pair as one character); every other
// byte is copied as it is. For texts used outside JSON, which end up as C
// strings: false, with AText undefined, on an unknown or cut escape, a
// surrogate outside a high-low pair, or \u0000 (a NUL would cut the text).
bool UnescapeText(std::string_view AEscaped, std::string& AText);

}  // namespace orvpersist
