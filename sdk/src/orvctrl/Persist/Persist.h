// The JSON message object model.
//
// A message is a tree of TObject nodes: one node per JSON value (object,
// array, string or primitive), each owning its children in a map keyed by
// member name or by decimal array index ("0", "1", ...). The top node is a
// TRootObject whose Value holds the message's class name.
//
// String leaves hold the JSON (escaped) form of their text: the writer adds
// no escapes and the parser decodes none.
//
// Message classes add only accessors; declare them with the macros at the
// end of this file.
#pragma once

// Only jsmn's token types: the tokenizer is our own (PersistTokenizer.h).
#ifndef JSMN_H
#define JSMN_HEADER
#include <jsmn.h>
#undef JSMN_HEADER
#endif

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "orvctrl/Persist/PersistMemory.h"

namespace orvpersist {

class TObject {
 public:
  // Byte-wise order of keys (unsigned bytes; a prefix first), for keys as
  // std::string and std::string_view alike. Keys are short member names and
  // indexes: compared in line rather than through memcmp.
  struct TKeyLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
      const size_t n = a.size() < b.size() ? a.size() : b.size();
      for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
          return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
      return a.size() < b.size();
    }
  };
  // Children by member name or array index, in TKeyLess order.
  typedef std::map<std::string, TObject*, TKeyLess,
                   TNodeAllocator<std::pair<const std::string, TObject*>>>
      TObjects;

  TObject();
  TObject(const std::string& AKey, const std::string& AValue, jsmntype_t AType);
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

  // Nodes of every message class live in the node memory.
  static void* operator new(size_t ASize) { return AllocNode(ASize); }
  static void operator delete(void* APtr, size_t ASize) noexcept { FreeNode(APtr, ASize); }

  // Replaces this node's members with those of the JSON object in ABuf
  // (ASize bytes, or up to a NUL); members not in the text stay. On failure
  // returns false, sets LastErr/LastErrStr and leaves the node unchanged.
  bool ParseFromArray(const void* ABuf, size_t ASize);
  // Appends this node's JSON text to *ADest. Unless AForce, fails (false,
  // LastErr -4) at the first node whose required fields are not all set.
  bool SerializeToString(std::string* ADest, bool AForce = false);
  // Copies the members of ASource into this node through their text.
  void MergeFrom(TObject* ASource);

 protected:
  // Number of required fields of the node's message class.
  virtual int Required() const { return 0; }

  bool Has(std::string_view AKey) const;
  // Child's text; empty when absent.
  void Get(std::string_view AKey, std::string& AValue) const;
  // Child's text read as a decimal int: 0 when absent or empty; unchanged
  // when it holds no number or one outside the int range.
  void Get(std::string_view AKey, int& AValue) const;

  // New leaf under AKey, replacing (and destroying) any child there.
  void Set(std::string_view AKey, int AValue);
  void Set(std::string_view AKey, const std::string& AValue);
  void Set(std::string_view AKey, std::string&& AValue);
  // At most ASize bytes of AValue, up to its first NUL.
  void Set(std::string_view AKey, const char* AValue, size_t ASize);

  // Raises RequiredCnt when the class has required fields and AKey is not
  // set yet: the first set of a required field counts.
  void CountRequired(std::string_view AKey);
  // Set that counts a required field (ARequired) as CountRequired does, with
  // one lookup of AKey: the setters of the message classes.
  void SetField(std::string_view AKey, int AValue, bool ARequired);
  void SetField(std::string_view AKey, std::string&& AValue, bool ARequired);

  // The child under AKey, or a new T(AKey, AValue, JSMN_OBJECT) stored there.
  template <class T>
  T* AddObj(std::string_view AKey, std::string_view AValue);
  // The child under AKey as a T; null when absent.
  template <class T>
  T* GetObj(std::string_view AKey) const;
  // Takes AKey out; destroys the child when AFree.
  template <class T = TObject>
  void DelObj(std::string_view AKey, bool AFree) { DelChild(AKey, AFree); }

  // Appends an element of class T (name AValue) to the array under AKey,
  // creating the array when absent.
  template <class T>
  T* AddArrayIt(std::string_view AKey, std::string_view AValue);
  // Element AIndex of the array under AKey; null when absent.
  template <class T>
  T* GetArrayIt(std::string_view AKey, int AIndex) const;
  // Removes element AIndex and renumbers those after it; an array left empty
  // is removed.
  template <class T = TObject>
  void DelArrayIt(std::string_view AKey, int AIndex) { DelArrayItem(AKey, AIndex); }
  // Number of entries of the child under AKey; 0 when absent.
  template <class T = TObject>
  int ArraySize(std::string_view AKey) const { return ChildCount(AKey); }

 private:
  jsmntype_t Type;

 protected:
  // mutable: a typed read may swap a plain child for a typed one (Typed()).
  mutable TObjects Objects;
  std::string Key;
  std::string Value;
  int RequiredCnt;
  bool Root;
  int LastErr;
  std::string LastErrStr;

 private:
  template <class T>
  class TPlain;

  TObject* ToString(std::string* ADest, int ASep, bool AForce);
  int FromString(const char* js, const jsmntok_t* t, size_t count, int indent, bool key,
                 TObjects* par);
  void RequiredError(TObject* AObj);
  void SetError(int ACode, const std::string& AText);

  // Stores AObj under AKey in ATable, destroying what stood there.
  static void Store(TObjects& ATable, std::string_view AKey, TObject* AObj);
  // The entry of AKey in ATable, or where it would go (AFound false).
  static TObjects::iterator Locate(TObjects& ATable, std::string_view AKey, bool& AFound);
  // Stores the new node AObj under AKey at the place Locate found for it.
  template <class T>
  static T* Insert(TObjects& ATable, TObjects::iterator AHint, std::string_view AKey, T* AObj);
  // A new leaf of kind AType holding AValue.
  struct TLeaf {};
  TObject(TLeaf, std::string_view AKey, std::string&& AValue, jsmntype_t AType);
  // Stores a new leaf under AKey, destroying what stood there, and counts a
  // required field (ARequired) when AKey was not set.
  void Put(std::string_view AKey, std::string&& AValue, jsmntype_t AType, bool ARequired);
  void DelChild(std::string_view AKey, bool AFree);
  void DelArrayItem(std::string_view AKey, int AIndex);
  int ChildCount(std::string_view AKey) const;
  TObject* Child(std::string_view AKey) const;
  // The node in ASlot as a T. A node of another class (a parsed plain node)
  // is replaced in place by a TPlain<T> that takes over its members.
  template <class T>
  static T* Typed(TObject*& ASlot);
};

class TRootObject : public TObject {
 public:
  explicit TRootObject(const std::string& AValue);
  ~TRootObject() override {}

  // Text and code of the last failed parse or serialisation.
  const char* error() const { return LastErrStr.c_str(); }
  int errorno() const { return LastErr; }
};

// A node of message class T that behaves as a plain node: it keeps the
// required count of the node it replaced (0 for a parsed node).
template <class T>
class TObject::TPlain : public T {
 public:
  TPlain(const std::string& AKey, const std::string& AValue, jsmntype_t AType, int ARequired)
      : T(AKey, AValue, AType), FRequired(ARequired) {}

 private:
  int Required() const override { return FRequired; }
  int FRequired;
};

template <class T>
T* TObject::Typed(TObject*& ASlot) {
  if (T* typed = dynamic_cast<T*>(ASlot)) return typed;
  TObject* old = ASlot;
  TPlain<T>* node = new TPlain<T>(old->Key, old->Value, old->Type, old->Required());
  node->Objects.swap(old->Objects);
  node->RequiredCnt = old->RequiredCnt;
  node->Root = old->Root;
  node->LastErr = old->LastErr;
  node->LastErrStr = old->LastErrStr;
  ASlot = node;
  delete old;
  return node;
}

// Decimal text of an array index, in ABuf; at most 20 digits.
std::string_view IndexKey(char (&ABuf)[24], size_t AIndex);

template <class T>
T* TObject::Insert(TObjects& ATable, TObjects::iterator AHint, std::string_view AKey, T* AObj) {
  std::unique_ptr<T> owner(AObj);
  ATable.emplace_hint(AHint, std::piecewise_construct, std::forward_as_tuple(AKey),
                      std::forward_as_tuple(AObj));
  return owner.release();
}

template <class T>
T* TObject::AddObj(std::string_view AKey, std::string_view AValue) {
  bool found;
  TObjects::iterator it = Locate(Objects, AKey, found);
  if (found) return Typed<T>(it->second);
  return Insert(Objects, it, AKey, new T(std::string(AKey), std::string(AValue), JSMN_OBJECT));
}

template <class T>
T* TObject::GetObj(std::string_view AKey) const {
  TObjects::iterator it = Objects.find(AKey);
  return it == Objects.end() ? nullptr : Typed<T>(it->second);
}

template <class T>
T* TObject::AddArrayIt(std::string_view AKey, std::string_view AValue) {
  bool found;
  TObjects::iterator it = Locate(Objects, AKey, found);
  TObject* array = found ? it->second
                         : Insert(Objects, it, AKey,
                                  new TObject(std::string(AKey), std::string(AValue), JSMN_ARRAY));
  char buf[24];
  const std::string_view index = IndexKey(buf, array->Objects.size());
  it = Locate(array->Objects, index, found);
  if (found) return Typed<T>(it->second);
  return Insert(array->Objects, it, index,
                new T(std::string(index), std::string(AValue), JSMN_OBJECT));
}

template <class T>
T* TObject::GetArrayIt(std::string_view AKey, int AIndex) const {
  TObject* array = Child(AKey);
  if (!array || AIndex < 0) return nullptr;
  char buf[24];
  TObjects::iterator it = array->Objects.find(IndexKey(buf, static_cast<size_t>(AIndex)));
  return it == array->Objects.end() ? nullptr : Typed<T>(it->second);
}

}  // namespace orvpersist

// Message classes: one head, one line per field, one end.
//
//   ORV_ROOT_CLASS(TCommand, 1)                 // top-level message, required count
//     ORV_FIELD_INT(cmd, true)                  // key, required
//     ORV_FIELD_STRING(name, false)
//     ORV_FIELD_OBJECT(options, TOptions, false)  // key, element class, required
//     ORV_FIELD_ARRAY(trap, TTrap)              // key, element class
//   ORV_CLASS_END
//   ORV_CLASS(TTrap, 4) ... ORV_CLASS_END       // class of a nested node
//
// Accessors per field f:
//   int/string: f(), has_f(), set_f(value); strings also set_f(const char*, size_t)
//   object:     f() (null when absent), add_f() (existing or new child)
//   array:      f(i), add_f(), f_size(), release_f(i), release_last_f()
// The setters and the object adder of a required field count it the first
// time it is set. Classes of children must be declared before their users
// and named without namespace (the name is what the nodes carry).

#define ORV_CLASS_HEAD_(Name, Req)                   \
 private:                                           \
  int Required() const override { return (Req); }   \
                                                    \
 public:

#define ORV_ROOT_CLASS(Name, Req)                            \
  class Name : public ::orvpersist::TRootObject {           \
   public:                                                  \
    Name() : ::orvpersist::TRootObject(#Name) {}            \
    ORV_CLASS_HEAD_(Name, Req)

#define ORV_CLASS(Name, Req)                                                      \
  class Name : public ::orvpersist::TObject {                                     \
   public:                                                                        \
    Name() {}                                                                     \
    Name(const std::string& AKey, const std::string& AValue, jsmntype_t AType)    \
        : ::orvpersist::TObject(AKey, AValue, AType) {}                           \
    ORV_CLASS_HEAD_(Name, Req)

#define ORV_CLASS_END };

#define ORV_COUNT_IF_(f, req) \
  if (req) CountRequired(#f)

#define ORV_FIELD_INT(f, req)         \
  int f() const {                     \
    int v = 0;                        \
    Get(#f, v);                       \
    return v;                         \
  }                                   \
  bool has_##f() const { return Has(#f); } \
  void set_##f(int AValue) { SetField(#f, AValue, req); }

#define ORV_FIELD_STRING(f, req)                      \
  std::string f() const {                             \
    std::string v;                                    \
    Get(#f, v);                                       \
    return v;                                         \
  }                                                   \
  bool has_##f() const { return Has(#f); }            \
  void set_##f(const std::string& AValue) {           \
    SetField(#f, std::string(AValue), req);           \
  }                                                   \
  void set_##f(std::string&& AValue) {                \
    SetField(#f, std::move(AValue), req);             \
  }                                                   \
  void set_##f(const char* AValue, size_t ASize) {    \
    ORV_COUNT_IF_(f, req);                            \
    Set(#f, AValue, ASize);                           \
  }

#define ORV_FIELD_OBJECT(f, T, req)                      \
  T* f() const { return GetObj<T>(#f); }                 \
  T* add_##f() {                                         \
    if (T* existing = GetObj<T>(#f)) return existing;    \
    ORV_COUNT_IF_(f, req);                               \
    return AddObj<T>(#f, #T);                            \
  }

#define ORV_FIELD_ARRAY(f, T)                                          \
  T* f(int AIndex) const { return GetArrayIt<T>(#f, AIndex); }         \
  T* add_##f() { return AddArrayIt<T>(#f, #T); }                       \
  int f##_size() const { return ArraySize<T>(#f); }                    \
  void release_##f(int AIndex) { DelArrayIt<T>(#f, AIndex); }          \
  void release_last_##f() { DelArrayIt<T>(#f, ArraySize<T>(#f) - 1); }
