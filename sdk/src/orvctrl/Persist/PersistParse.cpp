// The JSON parser: jsmn tokens walked into plain TObject nodes.
#include "orvctrl/Persist/Persist.h"
#include "orvctrl/Persist/PersistTokenizer.h"

#include <climits>
#include <new>
#include <vector>

namespace orvpersist {

namespace {

// Containers may nest this deep below the root (the system's own messages
// need five levels); deeper text is refused before it can exhaust the stack.
const int kMaxDepth = 32;

const int kErrNoMem = -1;
const int kErrNotObject = -4;
const int kErrBadKey = -5;
const int kErrTooDeep = -6;

const size_t kFirstCapacity = 128;
const size_t kGrowth = 5;

}  // namespace

bool TObject::ParseFromArray(const void* ABuf, size_t ASize) {
  const char* js = static_cast<const char*>(ABuf);
  if (!js) ASize = 0;
  // Token offsets are ints: a longer text cannot be tokenized.
  if (ASize > static_cast<size_t>(INT_MAX)) {
    SetError(kErrNoMem, "Not enough memory");
    return false;
  }

  TTokenizer tokenizer;
  std::vector<jsmntok_t> tokens;
  size_t capacity = kFirstCapacity;
  int count;
  for (;;) {
    try {
      tokens.resize(capacity);
      count = tokenizer.Parse(js, ASize, tokens.data(), capacity);
    } catch (const std::bad_alloc&) {
      SetError(kErrNoMem, "Not enough memory");
      return false;
    }
    if (count != JSMN_ERROR_NOMEM) break;
    capacity *= kGrowth;
  }

  if (count == JSMN_ERROR_INVAL) {
    SetError(JSMN_ERROR_INVAL, "Invalid character inside JSON string");
    return false;
  }
  if (count < 0) {
    SetError(count, "The string is not a full JSON packet, more bytes expected");
    return false;
  }
  if (count == 0 || tokens[0].type != JSMN_OBJECT) {
    SetError(kErrNotObject, "Object expected");
    return false;
  }

  // Built aside and moved in, so a failed walk leaves this node as it was.
  TObject parsed;
  int used = parsed.FromString(js, tokens.data(), static_cast<size_t>(count), 0, false, nullptr);
  if (used == kErrBadKey) {
    SetError(kErrBadKey, "Member name is not a string");
    return false;
  }
  if (used == kErrTooDeep) {
    SetError(kErrTooDeep, "JSON nesting too deep");
    return false;
  }
  for (TObjects::value_type& child : parsed.Objects) Store(Objects, child.first, child.second);
  parsed.Objects.clear();
  Type = JSMN_OBJECT;
  RequiredCnt = Required();
  return true;
}

// Reads the value (or, when key, the member name) at t into this node and
// stores the node in par; without par this node is the receiving root.
// Returns the tokens consumed, or a negative error code; on an error this
// node has not been stored and the caller destroys it.
int TObject::FromString(const char* js, const jsmntok_t* t, size_t count, int indent, bool key,
                        TObjects* par) {
  if (count == 0) return 0;
  if (key) {
    if (t->type != JSMN_STRING) return kErrBadKey;
    Key.assign(js + t->start, t->end - t->start);
    return 1;
  }
  switch (t->type) {
    case JSMN_STRING:
    case JSMN_PRIMITIVE:
      Type = t->type;
      Value.assign(js + t->start, t->end - t->start);
      if (par) Store(*par, Key, this);
      return 1;
    case JSMN_OBJECT:
    case JSMN_ARRAY:
      break;
    default:
      return 0;
  }
  if (indent >= kMaxDepth) return kErrTooDeep;
  Type = t->type;
  bool object = t->type == JSMN_OBJECT;
  size_t j = 0;
  for (int i = 0; i < t->size && 1 + j < count; ++i) {
    TObject* item = new TObject();
    int used = 0;
    if (object)
      used = item->FromString(js, t + 1 + j, count - 1 - j, indent + 1, true, nullptr);
    else
      item->Key = std::to_string(i);
    if (used >= 0) {
      j += used;
      used = item->FromString(js, t + 1 + j, count - 1 - j, indent + 1, false, &Objects);
    }
    if (used <= 0) delete item;  // failed, or no token left for its value
    if (used < 0) return used;
    j += used;
  }
  if (par) Store(*par, Key, this);
  return static_cast<int>(j + 1);
}

void TObject::MergeFrom(TObject* ASource) {
  std::string text;
  ASource->SerializeToString(&text, true);
  // Read first: when ASource is a member of this node, the parse may replace
  // (and destroy) it.
  int required = ASource->RequiredCnt;
  ParseFromArray(text.data(), text.size());
  RequiredCnt = required;
}

}  // namespace orvpersist
