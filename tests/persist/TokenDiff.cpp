// jsmn's own tokenizer, compiled here only: the product no longer uses it.
#define JSMN_STATIC
#include <jsmn.h>

#include "TokenDiff.h"

#include "orvctrl/Persist/PersistTokenizer.h"

namespace tokendiff {

namespace {

// Runs AParse(tokens, capacity) until it stops asking for room.
template <class TParse>
TCut Grow(bool AOneByOne, TParse AParse) {
  TCut cut;
  // One-by-one starts at zero capacity and grows by 1, which exercises every size; otherwise it
  // starts at 128 and multiplies by 5.
  size_t capacity = AOneByOne ? 0 : 128;
  for (;;) {
    cut.Tokens.resize(capacity);
    cut.Count = AParse(cut.Tokens.data(), capacity);
    if (cut.Count != JSMN_ERROR_NOMEM) break;
    capacity = AOneByOne ? capacity + 1 : capacity * 5;
  }
  // A negative error count trims the tokens to none, so only Count carries the error.
  cut.Tokens.resize(cut.Count > 0 ? cut.Count : 0);
  return cut;
}

std::string Text(const jsmntok_t& t) {
  return std::to_string(t.type) + "/" + std::to_string(t.start) + "/" + std::to_string(t.end) +
         "/" + std::to_string(t.size);
}

}  // namespace

TCut Reference(const char* AText, size_t ALen) {
  jsmn_parser parser;
  jsmn_init(&parser);
  return Grow(false, [&](jsmntok_t* ATokens, size_t ACapacity) {
    return jsmn_parse(&parser, AText, ALen, ATokens, static_cast<unsigned>(ACapacity));
  });
}

// The same grow loop drives TTokenizer, so its results line up with Reference token for token.
TCut Ours(const char* AText, size_t ALen, bool AOneByOne) {
  orvpersist::TTokenizer tokenizer;
  return Grow(AOneByOne, [&](jsmntok_t* ATokens, size_t ACapacity) {
    return tokenizer.Parse(AText, ALen, ATokens, ACapacity);
  });
}

std::string Differ(const TCut& AExpected, const TCut& AActual) {
  // Counts are compared first, and both token vectors were trimmed to Count, so the loop below
  // only ever sees vectors of equal size.
  if (AExpected.Count != AActual.Count)
    return "count " + std::to_string(AExpected.Count) + " != " + std::to_string(AActual.Count);
  for (size_t i = 0; i < AExpected.Tokens.size(); ++i) {
    const jsmntok_t& e = AExpected.Tokens[i];
    const jsmntok_t& a = AActual.Tokens[i];
    if (e.type != a.type || e.start != a.start || e.end != a.end || e.size != a.size)
      return "token " + std::to_string(i) + " (type/start/end/size): " + Text(e) + " != " + Text(a);
  }
  // An empty string means both tokenizers agree.
  return "";
}

}  // namespace tokendiff
