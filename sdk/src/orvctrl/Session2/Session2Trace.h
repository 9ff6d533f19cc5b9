// The "[V]" trace lines of the session layer: standard output, only while
// TSession::Verbose is set.
#pragma once

#include <cstdio>

#include "orvctrl/Utils.h"

// Long form: "[V] file:line: orvtcp2::TSession::function(): text".
#define ORV_TRACE(AFormat, ...)                                                       \
  do {                                                                                \
    if (orvtcp2::TSession::Verbose)                                                   \
      printf("[V] %s:%d: orvtcp2::TSession::%s(): " AFormat "\n",                     \
             orvctrl::GetFilename(__FILE__).c_str(), __LINE__, __func__, ##__VA_ARGS__); \
  } while (0)

// Short form: "[V] text".
#define ORV_TRACE_SHORT(AFormat, ...)                                                 \
  do {                                                                                \
    if (orvtcp2::TSession::Verbose) printf("[V] " AFormat, ##__VA_ARGS__);           \
  } while (0)
