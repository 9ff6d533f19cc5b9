// The log file (Debug.h): kept open between writes, following its path.
#pragma once

#include <sys/types.h>

#include <string>

#include "orvctrl/JobRunner.h"

namespace orvctrl {

// Only one thread logs at a time (the event thread while it runs, the main
// thread before and after), so nothing here is locked.
class TDebugFile {
 public:
  // Appends the bytes to the file at APath, opening it first when the open
  // file is not (or no longer) the one APath names. A line that a short or
  // failed write left unended is ended (a newline) before anything else.
  void Write(const std::string& APath, const char* AData, size_t ASize);

 private:
  bool Names(const std::string& APath);
  bool Open(const std::string& APath);
  bool Put(const std::string& APath, const char* AData, size_t ASize);
  void Close();
  void Failed(const std::string& APath, int AError);

  int FFd = -1;
  std::string FPath;      // the path FFd was opened by
  dev_t FDev = 0;         // the file FFd is (or was last) open on
  ino_t FIno = 0;
  bool FFailing = false;  // whether the last write failed
  bool FTorn = false;     // whether that file ends inside a line
  // Closes the old descriptors: the last close of a deleted file frees its
  // blocks, which takes long for a large file.
  TJobRunner FCloser{1};
};

}  // namespace orvctrl
