// Files and folders for tests and the benchmark: a temporary folder of one's
// own, whole files read at once, and the folders a gateway runs from.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvtest {

// A new, private folder under the system's temporary folder, named APrefix
// and a unique tail; it and all it holds go when the object does, unless the
// environment variable AKeepVar (when given) is set, which keeps a failed
// run's files for reading.
class TTempDir {
 public:
  explicit TTempDir(const std::string& APrefix = "orvtest", const char* AKeepVar = nullptr);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }  // with no trailing '/'

 private:
  std::string FPath;
  const char* FKeepVar;
};

// The whole file; "" when it cannot be read.
std::string ReadFile(const std::string& APath);

// How often ANeedle occurs in AText (overlapping ones too).
size_t Count(const std::string& AText, const std::string& ANeedle);

// Links (or, ACopy, copies) every regular file of AFrom into ATo, which is
// made if missing; the number of files. A missing AFrom gives 0.
size_t AddFiles(const std::string& AFrom, const std::string& ATo, bool ACopy = false);

// The standard MIB modules of the build (bin/mibs) and the test modules
// (tests/fixtures/mibs).
std::string StandardMibs();
std::string FixtureMibs();

// Lays out a folder the gateway runs from: ADir/orvtrap is a hard link to,
// or a copy of, ABinDir/orvtrap (a real file: the program finds its folder
// through its own executable), so is its MIB checker ADir/orvtrap-mibcheck,
// and ADir/mibs holds links to the modules of ABinDir/mibs and of each of
// AMoreMibs.
void LayOutGateway(const std::string& ADir, const std::string& ABinDir,
                   const std::vector<std::string>& AMoreMibs = {});

}  // namespace orvtest
