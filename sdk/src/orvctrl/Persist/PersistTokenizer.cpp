// The JSON tokenizer: jsmn's non-strict tokens, the open containers on a stack.
#include "orvctrl/Persist/PersistTokenizer.h"

namespace orvpersist {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsContainer(const jsmntok_t& t) { return t.type == JSMN_OBJECT || t.type == JSMN_ARRAY; }

}  // namespace

int TTokenizer::Parse(const char* AJs, size_t ALen, jsmntok_t* ATokens, size_t ACapacity) {
  for (; FPos < ALen && AJs[FPos] != '\0'; ++FPos) {
    const char c = AJs[FPos];
    switch (c) {
      case '{':
      case '[': {
        if (FNext >= ACapacity) return JSMN_ERROR_NOMEM;
        FOpen.push_back(static_cast<int>(FNext));
        if (FSuper != -1) ATokens[FSuper].size++;
        jsmntok_t& t = ATokens[FNext];
        t.type = c == '{' ? JSMN_OBJECT : JSMN_ARRAY;
        t.start = static_cast<int>(FPos);
        t.end = -1;
        t.size = 0;
        FSuper = static_cast<int>(FNext++);
        break;
      }
      case '}':
      case ']': {
        // Ends the innermost open container, which must be of its kind.
        if (FOpen.empty()) return JSMN_ERROR_INVAL;
        jsmntok_t& t = ATokens[FOpen.back()];
        if (t.type != (c == '}' ? JSMN_OBJECT : JSMN_ARRAY)) return JSMN_ERROR_INVAL;
        t.end = static_cast<int>(FPos + 1);
        FOpen.pop_back();
        FSuper = FOpen.empty() ? -1 : FOpen.back();
        break;
      }
      case '\t':
      case '\r':
      case '\n':
      case ' ':
        break;
      case ':':
        // The token just read (whatever it is) counts the next one.
        FSuper = static_cast<int>(FNext) - 1;
        break;
      case ',':
        // From a member name back to the innermost open container, if any.
        if (FSuper != -1 && !IsContainer(ATokens[FSuper]) && !FOpen.empty()) FSuper = FOpen.back();
        break;
      default: {
        const bool string = c == '"';
        size_t end = 0;
        int r = string ? ScanString(AJs, ALen, &end) : ScanPrimitive(AJs, ALen, &end);
        if (r < 0) return r;
        if (FNext >= ACapacity) return JSMN_ERROR_NOMEM;  // scanned again on the next call
        jsmntok_t& t = ATokens[FNext++];
        t.type = string ? JSMN_STRING : JSMN_PRIMITIVE;
        t.start = static_cast<int>(string ? FPos + 1 : FPos);
        t.end = static_cast<int>(end);
        t.size = 0;
        if (FSuper != -1) ATokens[FSuper].size++;
        FPos = string ? end : end - 1;  // the token's last byte
        break;
      }
    }
  }
  if (!FOpen.empty()) return JSMN_ERROR_PART;
  return static_cast<int>(FNext);
}

// From the opening quote at FPos; *AEnd is the closing quote.
int TTokenizer::ScanString(const char* AJs, size_t ALen, size_t* AEnd) {
  for (size_t p = FPos + 1; p < ALen && AJs[p] != '\0'; ++p) {
    if (AJs[p] == '"') {
      *AEnd = p;
      return 0;
    }
    // A backslash that is the text's last byte is taken as it is.
    if (AJs[p] != '\\' || p + 1 >= ALen) continue;
    switch (AJs[++p]) {
      case '"':
      case '/':
      case '\\':
      case 'b':
      case 'f':
      case 'r':
      case 'n':
      case 't':
        break;
      case 'u': {
        // Up to four hex digits: fewer when the text (or a NUL) ends first.
        size_t q = p + 1;
        for (int i = 0; i < 4 && q < ALen && AJs[q] != '\0'; ++i, ++q)
          if (!IsHexDigit(AJs[q])) return JSMN_ERROR_INVAL;
        p = q - 1;
        break;
      }
      default:
        return JSMN_ERROR_INVAL;
    }
  }
  return JSMN_ERROR_PART;
}

// From the primitive's first byte at FPos; *AEnd is just past it.
int TTokenizer::ScanPrimitive(const char* AJs, size_t ALen, size_t* AEnd) {
  size_t p = FPos;
  for (; p < ALen && AJs[p] != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(AJs[p]);
    if (c == ':' || c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\r' ||
        c == '\n')
      break;
    if (c < 32 || c >= 127) return JSMN_ERROR_INVAL;
  }
  *AEnd = p;
  return 0;
}

}  // namespace orvpersist
