/*
 * Recognizes the time stamp that begins gateway log lines and cuts it off, so that tests compare
 * only the logged texts; LogLines reads a file, strips the stamps and splits the rest into lines.
 */
#include "LogFile.h"

#include <cctype>
#include <sstream>

#include "Files.h"

namespace orvtest {

bool StampAt(const std::string& AText, size_t AAt) {
  // Digits where the form has a 'd'.
  static const char kForm[] = "dddd-dd-dd dd:dd:dd: ";
  if (AText.size() < AAt + kStampLength) return false;
  for (size_t i = 0; i < kStampLength; ++i) {
    const unsigned char c = AText[AAt + i];
    // Each position other than a 'd' must hold the form's own character, the blank and ':'
    // included.
    if (kForm[i] == 'd' ? !isdigit(c) : c != kForm[i]) return false;
  }
  return true;
}

std::string WithoutStamps(const std::string& AText) {
  std::string out;
  for (size_t at = 0; at < AText.size();) {
    const size_t from = StampAt(AText, at) ? at + kStampLength : at;
    size_t end = AText.find('\n', from);
    end = end == std::string::npos ? AText.size() : end + 1;
    out.append(AText, from, end - from);
    at = end;
  }
  return out;
}

std::vector<std::string> LogLines(const std::string& APath) {
  std::vector<std::string> lines;
  std::istringstream in(WithoutStamps(ReadFile(APath)));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace orvtest
