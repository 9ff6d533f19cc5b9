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
#ifndef ORV_PERSIST_PERSIST_H
#define ORV_PERSIST_PERSIST_H

// Only jsmn's token types: the tokenizer is our own (PersistTokenizer.h).
#ifndef JSMN_H
#define JSMN_HEADER
#include <jsmn.h>
#undef JSMN_HEADER
#endif

#include <cstddef>
#include <map>
#include <string>

namespace orvpersist {

class TObject {
 public:
  // Children by member name or array index; byte-wise key order.
  typedef std::map<std::string, TObject*> TObjects;

  TObject();
  TObject(const std::string& AKey, const std::string& AValue, jsmntype_t AType);
  virtual ~TObject();
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;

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

  bool Has(const std::string& AKey) const;
  // Child's text; empty when absent.
  void Get(const std::string& AKey, std::string& AValue) const;
  // Child's text read as a decimal int: 0 when absent or empty; unchanged
  // when it holds no number or one outside the int range.
  void Get(const std::string& AKey, int& AValue) const;

  // New leaf under AKey, replacing (and destroying) any child there.
  void Set(const std::string& AKey, int AValue);
  void Set(const std::string& AKey, const std::string& AValue);
  // At most ASize bytes of AValue, up to its first NUL.
  void Set(const std::string& AKey, const char* AValue, size_t ASize);

  // Raises RequiredCnt when the class has required fields and AKey is not
  // set yet: the first set of a required field counts.
  void CountRequired(const std::string& AKey);

  // The child under AKey, or a new T(AKey, AValue, JSMN_OBJECT) stored there.
  template <class T>
  T* AddObj(const std::string& AKey, const std::string& AValue);
  // The child under AKey as a T; null when absent.
  template <class T>
  T* GetObj(const std::string& AKey) const;
  // Takes AKey out; destroys the child when AFree.
  template <class T = TObject>
  void DelObj(const std::string& AKey, bool AFree) { DelChild(AKey, AFree); }

  // Appends an element of class T (name AValue) to the array under AKey,
  // creating the array when absent.
  template <class T>
  T* AddArrayIt(const std::string& AKey, const std::string& AValue);
  // Element AIndex of the array under AKey; null when absent.
  template <class T>
  T* GetArrayIt(const std::string& AKey, int AIndex) const;
  // Removes element AIndex and renumbers those after it; an array left empty
  // is removed.
  template <class T = TObject>
  void DelArrayIt(const std::string& AKey, int AIndex) { DelArrayItem(AKey, AIndex); }
  // Number of entries of the child under AKey; 0 when absent.
  template <class T = TObject>
  int ArraySize(const std::string& AKey) const { return ChildCount(AKey); }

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
  static void Store(TObjects& ATable, const std::string& AKey, TObject* AObj);
  void DelChild(const std::string& AKey, bool AFree);
  void DelArrayItem(const std::string& AKey, int AIndex);
  int ChildCount(const std::string& AKey) const;
  TObject* Child(const std::string& AKey) const;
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

template <class T>
T* TObject::AddObj(const std::string& AKey, const std::string& AValue) {
  TObjects::iterator it = Objects.find(AKey);
  if (it != Objects.end()) return Typed<T>(it->second);
  T* node = new T(AKey, AValue, JSMN_OBJECT);
  Objects[AKey] = node;
  return node;
}

template <class T>
T* TObject::GetObj(const std::string& AKey) const {
  TObjects::iterator it = Objects.find(AKey);
  return it == Objects.end() ? nullptr : Typed<T>(it->second);
}

template <class T>
T* TObject::AddArrayIt(const std::string& AKey, const std::string& AValue) {
  TObject*& array = Objects[AKey];
  if (!array) array = new TObject(AKey, AValue, JSMN_ARRAY);
  std::string index = std::to_string(array->Objects.size());
  TObjects::iterator it = array->Objects.find(index);
  if (it != array->Objects.end()) return Typed<T>(it->second);
  T* node = new T(index, AValue, JSMN_OBJECT);
  array->Objects[index] = node;
  return node;
}

template <class T>
T* TObject::GetArrayIt(const std::string& AKey, int AIndex) const {
  TObject* array = Child(AKey);
  if (!array || AIndex < 0) return nullptr;
  TObjects::iterator it = array->Objects.find(std::to_string(AIndex));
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
  void set_##f(int AValue) {          \
    ORV_COUNT_IF_(f, req);            \
    Set(#f, AValue);                  \
  }

#define ORV_FIELD_STRING(f, req)                      \
  std::string f() const {                             \
    std::string v;                                    \
    Get(#f, v);                                       \
    return v;                                         \
  }                                                   \
  bool has_##f() const { return Has(#f); }            \
  void set_##f(const std::string& AValue) {           \
    ORV_COUNT_IF_(f, req);                            \
    Set(#f, AValue);                                  \
  }                                                   \
  void set_##f(const char* AValue, size_t ASize) {    \
    ORV_COUNT_IF_(f, req);                            \
    Set(#f, AValue, ASize);                           \
  }

#define ORV_FIELD_OBJECT(f, T, req)           \
  T* f() const { return GetObj<T>(#f); }      \
  T* add_##f() {                              \
    if (Has(#f)) return GetObj<T>(#f);        \
    ORV_COUNT_IF_(f, req);                    \
    return AddObj<T>(#f, #T);                 \
  }

#define ORV_FIELD_ARRAY(f, T)                                          \
  T* f(int AIndex) const { return GetArrayIt<T>(#f, AIndex); }         \
  T* add_##f() { return AddArrayIt<T>(#f, #T); }                       \
  int f##_size() const { return ArraySize<T>(#f); }                    \
  void release_##f(int AIndex) { DelArrayIt<T>(#f, AIndex); }          \
  void release_last_##f() { DelArrayIt<T>(#f, ArraySize<T>(#f) - 1); }

#endif  // ORV_PERSIST_PERSIST_H
