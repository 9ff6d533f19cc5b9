// The JSON tokenizer of the parser.
//
// It cuts text into jsmn tokens (jsmntok_t) exactly as jsmn's non-strict
// tokenizer without parent links does, for well-formed and malformed text
// alike: the same tokens, sizes and error codes. It keeps the open containers
// on a stack of its own, so a closing bracket or a comma takes constant time
// where jsmn walks back over every token since the container opened; a text
// costs time linear in its length.
#pragma once

#include <cstddef>
#include <vector>

#include "orvctrl/Persist/Persist.h"

namespace orvpersist {

class TTokenizer {
 public:
  // Reads up to ALen bytes of AJs (stopping at a NUL) into ATokens, which
  // has room for ACapacity tokens. Returns the number of tokens produced, or
  // JSMN_ERROR_INVAL / JSMN_ERROR_PART; or JSMN_ERROR_NOMEM when ATokens is
  // full: call again with more room, the tokens so far kept, and it goes on
  // where it stopped. May throw std::bad_alloc.
  int Parse(const char* AJs, size_t ALen, jsmntok_t* ATokens, size_t ACapacity);

 private:
  // Scan the string or primitive at FPos; on success FPos is at its last
  // byte, AEnd past its text.
  int ScanString(const char* AJs, size_t ALen, size_t* AEnd);
  int ScanPrimitive(const char* AJs, size_t ALen, size_t* AEnd);

  size_t FPos = 0;         // next byte to read
  size_t FNext = 0;        // tokens produced
  int FSuper = -1;         // token that counts the next token; -1: none
  std::vector<int> FOpen;  // open containers, innermost last
};

}  // namespace orvpersist
