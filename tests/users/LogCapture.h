// Log lines of orvctrl::Debug, read back from a log file of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "orvctrl/Debug.h"

class TLogCapture {
 public:
  TLogCapture() {
    char tmpl[] = "/tmp/orv-users-log-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    orvctrl::DebugFilename = tmpl;
  }
  ~TLogCapture() {
    std::remove(orvctrl::DebugFilename.c_str());
    orvctrl::DebugFilename.clear();
  }
  // The texts logged since the last call, without their time stamps.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    std::ifstream in(orvctrl::DebugFilename);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.size() > 21 ? line.substr(21) : line);  // "YYYY-mm-dd HH:MM:SS: "
    std::ofstream(orvctrl::DebugFilename, std::ios::trunc);
    return lines;
  }
};
