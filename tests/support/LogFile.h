// The gateway's log file as tests read it: every line begins with its local
// time, "YYYY-MM-DD HH:MM:SS: ", which the readers here cut off.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvtest {

// The length of the time stamp, its ": " included.
constexpr size_t kStampLength = 21;

// Whether a time stamp stands at AAt of AText.
bool StampAt(const std::string& AText, size_t AAt = 0);
// AText with the time stamp cut off the start of every line that has one.
std::string WithoutStamps(const std::string& AText);
// The lines of the file at APath, time stamps cut off.
std::vector<std::string> LogLines(const std::string& APath);

}  // namespace orvtest
