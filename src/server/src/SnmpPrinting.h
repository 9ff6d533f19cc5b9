// The SNMP library's printing of OIDs and values into a growable buffer of
// its own, kept from one printing to the next: a caller that prints once per
// binding allocates only while the buffer grows.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdlib>
#include <string_view>

class TPrinting {
 public:
  // Every printing is cut to at most ACap bytes.
  explicit TPrinting(size_t ACap)
      : FBuf(static_cast<u_char*>(calloc(1, kFirstSize))), FSize(FBuf ? kFirstSize : 0),
        FCap(ACap) {}
  ~TPrinting() { free(FBuf); }
  TPrinting(const TPrinting&) = delete;
  TPrinting& operator=(const TPrinting&) = delete;

  // The library's text of an OID, or of a binding's value. It stands in the
  // buffer until the next printing; empty when the buffer cannot be had.
  std::string_view Objid(const oid* AOID, size_t ALen) {
    FLen = 0;
    FWhole = sprint_realloc_objid(&FBuf, &FSize, &FLen, 1, AOID, ALen) != 0;
    return Text();
  }
  std::string_view Value(const variable_list* AVar) {
    FLen = 0;
    FWhole = sprint_realloc_value(&FBuf, &FSize, &FLen, 1, AVar->name, AVar->name_length,
                                  AVar) != 0;
    return Text();
  }
  // True when the last printing is not whole: cut to the cap, or ended by
  // the library for want of memory.
  bool Cut() const { return !FWhole || FLen > FCap; }

 private:
  static constexpr size_t kFirstSize = 256;

  std::string_view Text() const {
    if (!FBuf) return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(FBuf), FLen < FCap ? FLen : FCap);
  }

  u_char* FBuf;
  size_t FSize;
  size_t FLen = 0;
  bool FWhole = true;
  const size_t FCap;
};
