// The "[V]" trace lines of the session layer: standard output, only while
// TSession::Verbose is set.
#pragma once

#include <cstdio>
#include <cstring>

namespace orvtcp2 {
inline const char* TraceFileName(const char* APath) {
  const char* slash = strrchr(APath, '/');
  return slash ? slash + 1 : APath;
}
}  // namespace orvtcp2

// Long form: "[V] file:line: orvtcp2::TSession::function(): text".
#define ORV_TRACE(AFormat, ...)                                                       \
  do {                                                                                \
    if (orvtcp2::TSession::Verbose)                                                   \
      printf("[V] %s:%d: orvtcp2::TSession::%s(): " AFormat "\n",                     \
             orvtcp2::TraceFileName(__FILE__), __LINE__, __func__, ##__VA_ARGS__);    \
  } while (0)

// Short form: "[V] text".
#define ORV_TRACE_SHORT(AFormat, ...)                                                 \
  do {                                                                                \
    if (orvtcp2::TSession::Verbose) printf("[V] " AFormat, ##__VA_ARGS__);           \
  } while (0)
