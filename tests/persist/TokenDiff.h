// The parser's tokenizer beside jsmn itself in the mode the parser used
// before (non-strict, no parent links, walking back at commas and closing
// brackets): both cut the same text, growing their buffers the way the
// parser does, and must give the same count or error and the same tokens.
// The walk over the tokens is one and the same code, so equal tokens mean
// equal parse results.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "orvctrl/Persist/Persist.h"

namespace tokendiff {

struct TCut {
  int Count = 0;                  // tokens, or the negative error code
  std::vector<jsmntok_t> Tokens;  // the first Count tokens on success
};

// jsmn's tokens, the buffer starting at 128 tokens and growing by 5.
TCut Reference(const char* AText, size_t ALen);
// The parser's tokenizer, the buffer starting at 128 tokens and growing by
// 5; or, AOneByOne, starting empty and growing by one token, so that it
// stops and resumes at every token.
TCut Ours(const char* AText, size_t ALen, bool AOneByOne = false);
// "" when both cuts agree, else what differs first.
std::string Differ(const TCut& AExpected, const TCut& AActual);

}  // namespace tokendiff
