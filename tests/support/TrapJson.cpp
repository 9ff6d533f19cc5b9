/*
 * Parses a trap message body into a small JSON tree and reads the values of its first trap.
 * TReader fills TJson nodes by recursive descent, decoding string escapes to UTF-8. TrapValues
 * then walks root.trap[0].value, turning each entry's oid, name, s, o and i members into a
 * TTrapValue.
 */
#include "TrapJson.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace orvtest {

namespace {

struct TJson {
  enum TKind { Null, Text, Number, Object, Array } Kind = Null;
  std::string Value;  // a string decoded, a number's text
  std::map<std::string, TJson> Members;
  std::vector<TJson> Items;
};

class TReader {
 public:
  explicit TReader(const std::string& AText) : FText(AText) {}

  bool Document(TJson& AOut) { return Value(AOut) && (Blanks(), FAt == FText.size()); }

 private:
  void Blanks() {
    while (FAt < FText.size() && (FText[FAt] == ' ' || FText[FAt] == '\n' || FText[FAt] == '\t' ||
                                  FText[FAt] == '\r'))
      ++FAt;
  }
  // Blanks are skipped before each structural character, so whitespace may stand between any
  // tokens.
  bool Take(char c) {
    Blanks();
    if (FAt >= FText.size() || FText[FAt] != c) return false;
    ++FAt;
    return true;
  }
  long Hex4() {
    // Fewer than four characters left means a cut-off escape; strtol must then use all four, so
    // "12G4" is refused.
    if (FText.size() - FAt < 4) return -1;
    char* end;
    const std::string digits = FText.substr(FAt, 4);
    const long unit = strtol(digits.c_str(), &end, 16);
    if (end != digits.c_str() + 4) return -1;
    FAt += 4;
    return unit;
  }
  static void Utf8(std::string& AOut, long ACode) {
    if (ACode < 0x80) {
      AOut += static_cast<char>(ACode);
      return;
    }
    const int tail = ACode < 0x800 ? 1 : ACode < 0x10000 ? 2 : 3;  // continuation bytes
    // The lead byte's marker comes from shifting 0xFF00: 0xC0 for one continuation byte, 0xE0 for
    // two, 0xF0 for three; e.g. U+00E9 gives C3 A9.
    AOut += static_cast<char>((0xFF00 >> (tail + 1) & 0xFF) | ACode >> 6 * tail);
    for (int k = tail - 1; k >= 0; --k) AOut += static_cast<char>(0x80 | (ACode >> 6 * k & 0x3F));
  }
  bool String(std::string& AOut) {
    if (!Take('"')) return false;
    AOut.clear();
    while (FAt < FText.size()) {
      const unsigned char c = FText[FAt++];
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        AOut += static_cast<char>(c);
        continue;
      }
      if (FAt >= FText.size()) return false;
      const char e = FText[FAt++];
      const char* simple = "\"\\/bfnrt";
      const char* to = "\"\\/\b\f\n\r\t";
      // e is tested for NUL first because strchr would find the terminator; the place of e in
      // simple picks the byte at the same place in to.
      const char* at = e ? strchr(simple, e) : nullptr;
      if (at) {
        AOut += to[at - simple];
        continue;
      }
      if (e != 'u') return false;
      long code = Hex4();
      if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (FText.compare(FAt, 2, "\\u") != 0) return false;
        FAt += 2;
        const long low = Hex4();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        // E.g. D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      }
      Utf8(AOut, code);
    }
    return false;
  }
  bool Value(TJson& AOut) {
    Blanks();
    if (FAt >= FText.size()) return false;
    const char c = FText[FAt];
    if (c == '"') {
      AOut.Kind = TJson::Text;
      return String(AOut.Value);
    }
    if (c == '{') {
      AOut.Kind = TJson::Object;
      ++FAt;
      if (Take('}')) return true;
      do {
        std::string key;
        if (!String(key) || !Take(':') || !Value(AOut.Members[key])) return false;
      } while (Take(','));
      return Take('}');
    }
    if (c == '[') {
      AOut.Kind = TJson::Array;
      ++FAt;
      if (Take(']')) return true;
      do {
        AOut.Items.emplace_back();
        if (!Value(AOut.Items.back())) return false;
      } while (Take(','));
      return Take(']');
    }
    const size_t from = FAt;
    // Only digits and '-' are taken, so true, false and null fail here, and a fraction or exponent
    // is left behind to fail the enclosing parse.
    while (FAt < FText.size() && (isdigit(static_cast<unsigned char>(FText[FAt])) || FText[FAt] == '-'))
      ++FAt;
    if (FAt == from) return false;
    AOut.Kind = TJson::Number;
    AOut.Value = FText.substr(from, FAt - from);
    return true;
  }

  const std::string& FText;
  size_t FAt = 0;
};

// The text of AKey in AObject, if it is a string.
bool Member(const TJson& AObject, const char* AKey, std::string& AOut, TJson::TKind AKind) {
  const auto it = AObject.Members.find(AKey);
  if (it == AObject.Members.end() || it->second.Kind != AKind) return false;
  AOut = it->second.Value;
  return true;
}

}  // namespace

bool TrapValues(const std::string& ABody, std::vector<TTrapValue>& AValues) {
  TJson root;
  if (!TReader(ABody).Document(root) || root.Kind != TJson::Object) return false;
  const auto trap = root.Members.find("trap");
  // The root must be an object whose "trap" has at least one item; only the first is read, and
  // AValues is cleared only after these checks.
  if (trap == root.Members.end() || trap->second.Items.empty()) return false;
  AValues.clear();
  const TJson& element = trap->second.Items[0];
  const auto values = element.Members.find("value");
  // A first trap without "value" counts as one with no values.
  if (values == element.Members.end()) return true;
  for (const TJson& v : values->second.Items) {
    TTrapValue out;
    // Each value needs a text oid; without one the call fails with the values read so far already
    // in AValues.
    if (!Member(v, "oid", out.Oid, TJson::Text)) return false;
    out.HasName = Member(v, "name", out.Name, TJson::Text);
    out.HasS = Member(v, "s", out.S, TJson::Text);
    out.HasO = Member(v, "o", out.O, TJson::Text);
    std::string number;
    out.HasI = Member(v, "i", number, TJson::Number);
    if (out.HasI) out.I = std::strtoll(number.c_str(), nullptr, 10);
    AValues.push_back(out);
  }
  return true;
}

}  // namespace orvtest
