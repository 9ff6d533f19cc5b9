// Memory that held what a client sent (pass phrases among it) is
// overwritten before it is given back or reused.
#pragma once

#include <string.h>

#include <algorithm>
#include <string>

namespace orvctrl {

// Overwrites the whole buffer of AText, its spare capacity too, and empties it.
inline void Wipe(std::string& AText) {
  AText.resize(AText.capacity());
  explicit_bzero(&AText[0], AText.size());
  AText.clear();
}

// Appends to a string that may hold secrets: when it has to grow, its old
// buffer is wiped before it goes.
inline void AppendWiped(std::string& ATo, const char* AData, size_t ASize) {
  if (ATo.size() + ASize > ATo.capacity()) {
    std::string grown;
    grown.reserve(std::max(ATo.size() + ASize, 2 * ATo.capacity()));
    grown.assign(ATo);
    Wipe(ATo);
    ATo.swap(grown);
  }
  ATo.append(AData, ASize);
}

}  // namespace orvctrl
