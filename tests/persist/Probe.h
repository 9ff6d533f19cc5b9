// Test-only message classes that open the node's protected operations.
#pragma once

#include <string>

#include "orvctrl/Persist/Persist.h"

namespace probe {

// Opens the protected node operations of a message class.
template <class TBase>
class TOpen : public TBase {
 public:
  using TBase::TBase;
  using TBase::AddArrayIt;
  using TBase::AddObj;
  using TBase::ArraySize;
  using TBase::DelArrayIt;
  using TBase::DelObj;
  using TBase::Get;
  using TBase::GetArrayIt;
  using TBase::GetObj;
  using TBase::Has;
  using TBase::Set;
  int requiredCnt() const { return this->RequiredCnt; }
  const std::string& key() const { return this->Key; }
  const std::string& value() const { return this->Value; }
};

class TNode : public TOpen<orvpersist::TObject> {
 public:
  TNode() {}
  TNode(const std::string& AKey, const std::string& AValue, jsmntype_t AType)
      : TOpen<orvpersist::TObject>(AKey, AValue, AType) {}
};

class TRoot : public TOpen<orvpersist::TRootObject> {
 public:
  TRoot() : TOpen<orvpersist::TRootObject>("TRoot") {}
};

// Text of a message, written without the required-field check.
inline std::string Text(orvpersist::TObject& AObj) {
  std::string text;
  AObj.SerializeToString(&text, true);
  return text;
}

}  // namespace probe
