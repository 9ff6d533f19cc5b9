// A decoded trap fitted into the body of one control frame.
#pragma once

#include <cstddef>
#include <string>

namespace orvsnmp {

class TCommand;

// The largest body of one control frame: 65535 less the payload head.
constexpr size_t kMaxTrapBody = 65531;

// Cuts the "s" values of a decoded trap whose written text AText is longer
// than AMax: the longest value first (the first of equal ones), each to
// nothing, the last one taken only as far as the text needs, never inside
// an escape or a character. The cuts are decided on the values' lengths and
// the text is written once more after them: linear in the trap's size.
// Logs the cut warning when it cut. ASmallest is the length of the text with
// every "s" cut to nothing; when that is more than AMax, nothing is cut and
// the result is false.
bool FitOneFrame(TCommand& ACmd, std::string& AText, size_t AMax, size_t& ASmallest);

}  // namespace orvsnmp
