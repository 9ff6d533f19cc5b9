// The JSON node: construction, fields, arrays and the text writer.
#include "orvctrl/Persist/Persist.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace orvpersist {

TObject::TObject() : Type(JSMN_UNDEFINED), RequiredCnt(0), Root(false), LastErr(0) {}

TObject::TObject(const std::string& AKey, const std::string& AValue, jsmntype_t AType)
    : Type(AType), Key(AKey), Value(AValue), RequiredCnt(0), Root(false), LastErr(0) {}

TObject::~TObject() {
  // Each child is owned by its parent, so deleting the children here frees the whole subtree below
  // this node.
  for (TObjects::value_type& child : Objects) delete child.second;
  // A client's text (a pass phrase, say) does not stay in freed memory.
  if (!Value.empty()) explicit_bzero(&Value[0], Value.size());
}

TRootObject::TRootObject(const std::string& AValue) {
  // Root is set in the body because the base constructor it runs first sets Root to false; the
  // class name goes into Value.
  Root = true;
  Value = AValue;
}

// ---- reading ----

std::string_view IndexKey(char (&ABuf)[24], size_t AIndex) {
  // A size_t has at most 20 decimal digits, so the text always fits the 24-byte buffer: index 12
  // gives "12".
  char* end = std::to_chars(ABuf, ABuf + sizeof ABuf, AIndex).ptr;
  return std::string_view(ABuf, static_cast<size_t>(end - ABuf));
}

TObject* TObject::Child(std::string_view AKey) const {
  TObjects::const_iterator it = Objects.find(AKey);
  return it == Objects.end() ? nullptr : it->second;
}

bool TObject::Has(std::string_view AKey) const { return Objects.find(AKey) != Objects.end(); }

void TObject::Get(std::string_view AKey, std::string& AValue) const {
  TObject* child = Child(AKey);
  if (child)
    AValue = child->Value;
  else
    AValue.clear();
}

// As a stream reads an int in the classic locale: white space, a sign, digits.
void TObject::Get(std::string_view AKey, int& AValue) const {
  TObject* child = Child(AKey);
  // A missing or empty child sets 0. Text of white space only, a sign without digits, or a number
  // out of range returns with AValue unchanged.
  if (!child || child->Value.empty()) {
    AValue = 0;
    return;
  }
  const std::string& text = child->Value;
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  long long number = 0;
  size_t digits = 0;
  // Reading stops at the first non-digit, so "12abc" gives 12 and trailing text is ignored.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    number = number * 10 + (text[i] - '0');
    // The bound is INT_MAX + 1 so that "-2147483648" survives until negation. "2147483648" passes
    // here but fails the range check after the sign, and the early stop keeps the long long from
    // overflowing on long digit strings.
    if (number > static_cast<long long>(INT_MAX) + 1) return;  // out of range
  }
  if (digits == 0) return;
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return;
  AValue = static_cast<int>(number);
}

int TObject::ChildCount(std::string_view AKey) const {
  TObject* child = Child(AKey);
  return child ? static_cast<int>(child->Objects.size()) : 0;
}

// ---- writing leaves ----

TObject::TObjects::iterator TObject::Locate(TObjects& ATable, std::string_view AKey,
                                            bool& AFound) {
  // A single lower_bound gives both the entry when the key is present and the hint for
  // emplace_hint when it is not.
  TObjects::iterator it = ATable.lower_bound(AKey);
  AFound = it != ATable.end() && it->first == AKey;
  return it;
}

void TObject::Store(TObjects& ATable, std::string_view AKey, TObject* AObj) {
  bool found;
  TObjects::iterator it = Locate(ATable, AKey, found);
  if (!found) {
    Insert(ATable, it, AKey, AObj);
  } else if (it->second != AObj) {
    delete it->second;
    it->second = AObj;
  }
}

TObject::TObject(TLeaf, std::string_view AKey, std::string&& AValue, jsmntype_t AType)
    : Type(AType), Key(AKey), Value(std::move(AValue)), RequiredCnt(0), Root(false), LastErr(0) {}

void TObject::Put(std::string_view AKey, std::string&& AValue, jsmntype_t AType,
                  bool ARequired) {
  // The leaf sits in a unique_ptr until the map holds it, so it is freed if emplace throws.
  std::unique_ptr<TObject> leaf(new TObject(TLeaf(), AKey, std::move(AValue), AType));
  std::pair<TObjects::iterator, bool> at = Objects.emplace(
      std::piecewise_construct, std::forward_as_tuple(AKey), std::forward_as_tuple(leaf.get()));
  // The key was already set, so the old child is destroyed and the required count is not raised
  // again.
  if (!at.second) {
    delete at.first->second;
    at.first->second = leaf.release();
    return;
  }
  leaf.release();
  // The required count rises only when a new key is inserted, so setting the same required field
  // twice counts it once.
  if (ARequired && Required() > 0) ++RequiredCnt;
}

namespace {

std::string IntText(int AValue) {
  // Sixteen bytes hold the longest int text, "-2147483648" (11 characters).
  char buf[16];
  char* end = std::to_chars(buf, buf + sizeof buf, AValue).ptr;
  return std::string(buf, end);
}

}  // namespace

void TObject::Set(std::string_view AKey, int AValue) {
  Put(AKey, IntText(AValue), JSMN_PRIMITIVE, false);
}

void TObject::Set(std::string_view AKey, const std::string& AValue) {
  Put(AKey, std::string(AValue), JSMN_STRING, false);
}

void TObject::Set(std::string_view AKey, std::string&& AValue) {
  Put(AKey, std::move(AValue), JSMN_STRING, false);
}

void TObject::SetField(std::string_view AKey, int AValue, bool ARequired) {
  Put(AKey, IntText(AValue), JSMN_PRIMITIVE, ARequired);
}

void TObject::SetField(std::string_view AKey, std::string&& AValue, bool ARequired) {
  Put(AKey, std::move(AValue), JSMN_STRING, ARequired);
}

void TObject::Set(std::string_view AKey, const char* AValue, size_t ASize) {
  std::string text;
  // A null pointer, or an allocation failure while copying, stores an empty string. strnlen stops
  // at the first NUL or at ASize bytes.
  if (AValue) {
    try {
      text.assign(AValue, strnlen(AValue, ASize));
    } catch (const std::bad_alloc&) {
      text.clear();
    }
  }
  Set(AKey, std::move(text));
}

void TObject::CountRequired(std::string_view AKey) {
  // This must run before the key is set, because it counts only while Has(AKey) is still false.
  if (Required() > 0 && !Has(AKey)) ++RequiredCnt;
}

// ---- children ----

void TObject::DelChild(std::string_view AKey, bool AFree) {
  TObjects::iterator it = Objects.find(AKey);
  if (it == Objects.end()) return;
  if (AFree) delete it->second;
  Objects.erase(it);
}

void TObject::DelArrayItem(std::string_view AKey, int AIndex) {
  TObject* array = Child(AKey);
  if (!array) return;
  char buf[24];
  // The element is removed first. If that empties the array, the array itself is removed.
  if (AIndex >= 0) array->DelChild(IndexKey(buf, static_cast<size_t>(AIndex)), true);
  int count = static_cast<int>(array->Objects.size());
  if (count == 0) {
    DelChild(AKey, true);
    return;
  }
  // A negative or past-the-end index leaves nothing to renumber.
  if (AIndex < 0 || AIndex >= count) return;
  // Each later element moves down one key. With keys 0, 1, 2 and 1 removed, count is 2: "2" is
  // erased, re-keyed to "1" and stored again. The loop stops at the first gap.
  for (int i = AIndex; i < count; ++i) {
    TObjects::iterator next = array->Objects.find(IndexKey(buf, static_cast<size_t>(i) + 1));
    if (next == array->Objects.end()) break;
    TObject* item = next->second;
    array->Objects.erase(next);
    // The node's own Key is renamed so that it matches its new map key.
    item->Key.assign(IndexKey(buf, static_cast<size_t>(i)));
    Store(array->Objects, item->Key, item);
  }
}

// ---- text form ----

void TObject::SetError(int ACode, const std::string& AText) {
  LastErr = ACode;
  LastErrStr = AText;
}

void TObject::RequiredError(TObject* AObj) {
  char text[512];
  // For example, a class needing 3 required fields with 1 set reports (2/3): the missing count,
  // then the total.
  snprintf(text, sizeof text, "An instance of class '%s' misses required values (%d/%d)",
           AObj->Value.c_str(), AObj->Required() - AObj->RequiredCnt, AObj->Required());
  SetError(-4, text);
}

namespace {

// Decimal index keys in numeric order: shorter first, then by text.
bool IndexLess(const TObject::TObjects::value_type* a, const TObject::TObjects::value_type* b) {
  // Shorter keys come first, so "9" sorts before "10", although byte order puts "10" first.
  if (a->first.size() != b->first.size()) return a->first.size() < b->first.size();
  return a->first < b->first;
}

// True when the map's byte order is already the numeric order of its index
// keys, as it is for arrays of up to ten elements.
bool InIndexOrder(const TObject::TObjects& AItems) {
  // The array can be written straight from the map with no sort when byte order already matches
  // numeric order, as it does for keys "0" to "9".
  const TObject::TObjects::value_type* last = nullptr;
  for (const TObject::TObjects::value_type& item : AItems) {
    if (last && IndexLess(&item, last)) return false;
    last = &item;
  }
  return true;
}

// Short punctuation goes in by push_back, which needs no call.
void AppendKey(std::string* ADest, const std::string& AKey) {
  ADest->push_back('"');
  ADest->append(AKey);
  ADest->push_back('"');
  ADest->push_back(':');
  ADest->push_back(' ');
}

}  // namespace

bool TObject::SerializeToString(std::string* ADest, bool AForce) {
  // The node's own required count is checked first; each descendant is checked as ToString reaches
  // it.
  if (!AForce && RequiredCnt != Required()) {
    RequiredError(this);
    return false;
  }
  ADest->push_back('{');
  // left counts down as each child is written, so three children get separators 2, 1 and 0, and no
  // comma follows the last one.
  int left = static_cast<int>(Objects.size());
  for (TObjects::value_type& child : Objects) {
    AppendKey(ADest, child.first);
    // The failing node is returned so that the error names the class of the node that lacks
    // fields, not the root's class.
    if (TObject* failed = child.second->ToString(ADest, --left, AForce)) {
      RequiredError(failed);
      return false;
    }
  }
  ADest->push_back('}');
  return true;
}

TObject* TObject::ToString(std::string* ADest, int ASep, bool AForce) {
  // Returning this, not false, lets the caller name this node's class in the error.
  if (!AForce && RequiredCnt != Required()) return this;
  int left = static_cast<int>(Objects.size());
  switch (Type) {
    case JSMN_STRING:
      ADest->push_back('"');
      // Value is written between quotes exactly as stored.
      ADest->append(Value);
      ADest->push_back('"');
      break;
    case JSMN_PRIMITIVE:
      ADest->append(Value);
      break;
    case JSMN_ARRAY: {
      ADest->push_back('[');
      if (InIndexOrder(Objects)) {
        for (const TObjects::value_type& item : Objects)
          if (TObject* failed = item.second->ToString(ADest, --left, AForce)) return failed;
      } else {
        std::vector<const TObjects::value_type*> items;
        items.reserve(Objects.size());
        for (const TObjects::value_type& item : Objects) items.push_back(&item);
        std::sort(items.begin(), items.end(), IndexLess);
        for (const TObjects::value_type* item : items)
          if (TObject* failed = item->second->ToString(ADest, --left, AForce)) return failed;
      }
      ADest->push_back(']');
      break;
    }
    case JSMN_OBJECT:
      ADest->push_back('{');
      for (TObjects::value_type& child : Objects) {
        AppendKey(ADest, child.first);
        if (TObject* failed = child.second->ToString(ADest, --left, AForce)) return failed;
      }
      ADest->push_back('}');
      break;
    // A node of any other type writes no value but still gets its separator.
    default:
      break;
  }
  // ASep above zero means more siblings follow at this level.
  if (ASep > 0) {
    ADest->push_back(',');
    ADest->push_back(' ');
  }
  return nullptr;
}

}  // namespace orvpersist
