// The JSON node: construction, fields, arrays and the text writer.
#include "orvctrl/Persist/Persist.h"

#include <algorithm>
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
  for (TObjects::value_type& child : Objects) delete child.second;
}

TRootObject::TRootObject(const std::string& AValue) {
  Root = true;
  Value = AValue;
}

// ---- reading ----

TObject* TObject::Child(const std::string& AKey) const {
  TObjects::const_iterator it = Objects.find(AKey);
  return it == Objects.end() ? nullptr : it->second;
}

bool TObject::Has(const std::string& AKey) const { return Objects.count(AKey) != 0; }

void TObject::Get(const std::string& AKey, std::string& AValue) const {
  TObject* child = Child(AKey);
  if (child)
    AValue = child->Value;
  else
    AValue.clear();
}

// As a stream reads an int in the classic locale: white space, a sign, digits.
void TObject::Get(const std::string& AKey, int& AValue) const {
  std::string text;
  Get(AKey, text);
  if (text.empty()) {
    AValue = 0;
    return;
  }
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  long long number = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    number = number * 10 + (text[i] - '0');
    if (number > static_cast<long long>(INT_MAX) + 1) return;  // out of range
  }
  if (digits == 0) return;
  if (negative) number = -number;
  if (number > INT_MAX || number < INT_MIN) return;
  AValue = static_cast<int>(number);
}

int TObject::ChildCount(const std::string& AKey) const {
  TObject* child = Child(AKey);
  return child ? static_cast<int>(child->Objects.size()) : 0;
}

// ---- writing leaves ----

void TObject::Store(TObjects& ATable, const std::string& AKey, TObject* AObj) {
  TObject*& slot = ATable[AKey];
  if (slot != AObj) delete slot;
  slot = AObj;
}

void TObject::Set(const std::string& AKey, int AValue) {
  Store(Objects, AKey, new TObject(AKey, std::to_string(AValue), JSMN_PRIMITIVE));
}

void TObject::Set(const std::string& AKey, const std::string& AValue) {
  Store(Objects, AKey, new TObject(AKey, AValue, JSMN_STRING));
}

void TObject::Set(const std::string& AKey, const char* AValue, size_t ASize) {
  std::string text;
  if (AValue) {
    try {
      text.assign(AValue, strnlen(AValue, ASize));
    } catch (const std::bad_alloc&) {
      text.clear();
    }
  }
  Set(AKey, text);
}

void TObject::CountRequired(const std::string& AKey) {
  if (Required() > 0 && !Has(AKey)) ++RequiredCnt;
}

// ---- children ----

void TObject::DelChild(const std::string& AKey, bool AFree) {
  TObjects::iterator it = Objects.find(AKey);
  if (it == Objects.end()) return;
  if (AFree) delete it->second;
  Objects.erase(it);
}

void TObject::DelArrayItem(const std::string& AKey, int AIndex) {
  TObject* array = Child(AKey);
  if (!array) return;
  array->DelChild(std::to_string(AIndex), true);
  int count = static_cast<int>(array->Objects.size());
  if (count == 0) {
    DelChild(AKey, true);
    return;
  }
  if (AIndex < 0 || AIndex >= count) return;
  for (int i = AIndex; i < count; ++i) {
    TObjects::iterator next = array->Objects.find(std::to_string(i + 1));
    if (next == array->Objects.end()) break;
    TObject* item = next->second;
    array->Objects.erase(next);
    item->Key = std::to_string(i);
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
  snprintf(text, sizeof text, "An instance of class '%s' misses required values (%d/%d)",
           AObj->Value.c_str(), AObj->Required() - AObj->RequiredCnt, AObj->Required());
  SetError(-4, text);
}

namespace {

// Decimal index keys in numeric order: shorter first, then by text.
bool IndexLess(const TObject::TObjects::value_type* a, const TObject::TObjects::value_type* b) {
  if (a->first.size() != b->first.size()) return a->first.size() < b->first.size();
  return a->first < b->first;
}

void AppendKey(std::string* ADest, const std::string& AKey) {
  ADest->push_back('"');
  ADest->append(AKey);
  ADest->append("\": ");
}

}  // namespace

bool TObject::SerializeToString(std::string* ADest, bool AForce) {
  if (!AForce && RequiredCnt != Required()) {
    RequiredError(this);
    return false;
  }
  ADest->push_back('{');
  int left = static_cast<int>(Objects.size());
  for (TObjects::value_type& child : Objects) {
    AppendKey(ADest, child.first);
    if (TObject* failed = child.second->ToString(ADest, --left, AForce)) {
      RequiredError(failed);
      return false;
    }
  }
  ADest->push_back('}');
  return true;
}

TObject* TObject::ToString(std::string* ADest, int ASep, bool AForce) {
  if (!AForce && RequiredCnt != Required()) return this;
  int left = static_cast<int>(Objects.size());
  switch (Type) {
    case JSMN_STRING:
      ADest->push_back('"');
      ADest->append(Value);
      ADest->push_back('"');
      break;
    case JSMN_PRIMITIVE:
      ADest->append(Value);
      break;
    case JSMN_ARRAY: {
      std::vector<const TObjects::value_type*> items;
      items.reserve(Objects.size());
      for (const TObjects::value_type& item : Objects) items.push_back(&item);
      std::sort(items.begin(), items.end(), IndexLess);
      ADest->push_back('[');
      for (const TObjects::value_type* item : items)
        if (TObject* failed = item->second->ToString(ADest, --left, AForce)) return failed;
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
    default:
      break;
  }
  if (ASep > 0) ADest->append(", ");
  return nullptr;
}

}  // namespace orvpersist
