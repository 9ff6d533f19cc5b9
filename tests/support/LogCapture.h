// Log lines of orvctrl::Debug, read back from a log file of the test's own
// (for tests that link the control library).
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "Files.h"
#include "LogFile.h"
#include "orvctrl/Debug.h"

class TLogCapture {
 public:
  TLogCapture() { orvctrl::DebugFilename = FDir.Path() + "/test.log"; }
  ~TLogCapture() { orvctrl::DebugFilename.clear(); }
  // The texts logged since the last call, without their time stamps.
  std::vector<std::string> Take() {
    std::vector<std::string> lines = orvtest::LogLines(orvctrl::DebugFilename);
    std::ofstream(orvctrl::DebugFilename, std::ios::trunc);
    return lines;
  }

 private:
  orvtest::TTempDir FDir{"orv-users-log"};
};
