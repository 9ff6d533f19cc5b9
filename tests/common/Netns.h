// A network namespace of the calling process's own, for tests and benchmarks
// that bind the gateway's fixed ports.
#pragma once

#include <string>

namespace orvtest {

// Moves the process into a new network namespace and brings its loopback up.
// Returns the empty text on success, else why it failed.
std::string EnterNetworkNamespace();

}  // namespace orvtest
