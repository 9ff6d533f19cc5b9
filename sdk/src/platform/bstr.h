// BSTR: a length-prefixed UTF-16 string. The pointer addresses the text; the
// text's length in bytes is stored in the 32 bits just before it, and a NUL
// unit follows it (the text itself may hold NULs).
#pragma once

#include <cstdint>

typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;

// A new BSTR of ALen units, copied from AText (or zero-filled when AText is
// null); null when it cannot be allocated. Free it with SysFreeString.
BSTR SysAllocStringLen(const OLECHAR* AText, uint32_t ALen);
// A new BSTR of the NUL-terminated AText; null for a null AText.
BSTR SysAllocString(const OLECHAR* AText);
// Frees a BSTR; a null BSTR is ignored.
void SysFreeString(BSTR AText);
// Length in UTF-16 units (0 for a null BSTR).
uint32_t SysStringLen(BSTR AText);
