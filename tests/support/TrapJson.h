// A decoded trap as a client reads it: a small strict JSON reader of its own
// (not the gateway's), which decodes every string, so that tests compare a
// value's text with the bytes the agent sent.
#pragma once

#include <string>
#include <vector>

namespace orvtest {

// One value element, its strings decoded (\u0000 gives a NUL byte, a
// surrogate pair its UTF-8 character).
struct TTrapValue {
  std::string Oid, Name, S, O;
  bool HasName = false, HasS = false, HasI = false, HasO = false;
  long long I = 0;
};

// The value elements of the first trap element of a decoded-trap body, in
// their order; false when the body is not strict JSON of that shape.
bool TrapValues(const std::string& ABody, std::vector<TTrapValue>& AValues);

}  // namespace orvtest
