/*
 * Filesystem helpers for tests: TTempDir owns a folder made by mkdtemp and removes it on
 * destruction, and LayOutGateway uses AddFiles to fill a gateway folder from the build.
 */
#include "Files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace orvtest {

TTempDir::TTempDir(const std::string& APrefix, const char* AKeepVar) : FKeepVar(AKeepVar) {
  std::string pattern = (fs::temp_directory_path() / (APrefix + "-XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a writable string.
  if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp " + pattern + " failed");
  FPath = pattern;
}

TTempDir::~TTempDir() {
  // Any value of the variable, even an empty one, keeps the folder; removal errors are ignored.
  if (FKeepVar && getenv(FKeepVar)) return;
  std::error_code ignored;
  fs::remove_all(FPath, ignored);
}

std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t Count(const std::string& AText, const std::string& ANeedle) {
  size_t n = 0;
  // Searching again from one past each hit counts overlaps: "aa" occurs twice in "aaa".
  for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + 1)) ++n;
  return n;
}

size_t AddFiles(const std::string& AFrom, const std::string& ATo, bool ACopy) {
  std::error_code ec;
  fs::create_directories(ATo, ec);
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(AFrom, ec)) {
    if (!entry.is_regular_file()) continue;
    const fs::path to = fs::path(ATo) / entry.path().filename();
    if (ACopy)
      fs::copy_file(entry.path(), to, ec);
    else
      fs::create_symlink(entry.path(), to, ec);
    // Counts only files whose link or copy succeeded; copy_file also fails when the target already
    // exists.
    n += !ec;
  }
  return n;
}

std::string StandardMibs() { return ORV_BINARY_DIR "/bin/mibs"; }

std::string FixtureMibs() { return ORV_SOURCE_DIR "/tests/fixtures/mibs"; }

void LayOutGateway(const std::string& ADir, const std::string& ABinDir,
                   const std::vector<std::string>& AMoreMibs) {
  for (const char* program : {"orvtrap", "orvtrap-mibcheck"}) {
    std::error_code ec;
    fs::create_hard_link(ABinDir + "/" + program, ADir + "/" + program, ec);
    // A failed hard link, for instance across filesystems, falls back to a copy.
    if (ec) fs::copy_file(ABinDir + "/" + program, ADir + "/" + program, ec);
  }
  AddFiles(ABinDir + "/mibs", ADir + "/mibs");
  for (const std::string& more : AMoreMibs) AddFiles(more, ADir + "/mibs");
}

}  // namespace orvtest
