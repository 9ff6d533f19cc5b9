// orvtrap-mibcheck: reads one MIB file as the gateway would, in a process of
// its own, before the gateway loads it (command 10). The gateway starts it,
// gives it the file, and kills it when it takes too long; what it reports
// decides whether the gateway reads the file itself (SnmpMibCheck.h). The
// command line, descriptors and output are TMibFile's (SnmpMibFile.h).
//
// It writes nothing but its own output: the library's messages go to the
// standard error the gateway closed, and the library is never shut down, so
// its persistent file is left as it was.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SnmpMibFile.h"

namespace {

void Say(const std::string& ALine) {
  const std::string line = ALine + "\n";
  (void)!write(STDOUT_FILENO, line.data(), line.size());
}

// Ends the process after its last line: no atexit handler, no library
// shut-down.
[[noreturn]] void Report(const std::string& ALine, int ACode) {
  Say(ALine);
  _exit(ACode);
}

// Copies at most AMax + 1 bytes of the file into the copy; false on a read
// or write failure (errno set).
bool CopyFile(size_t AMax) {
  const std::string from = "/proc/self/fd/" + std::to_string(TMibFile::FileFd);
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buf[65536];
  size_t total = 0;
  while (total <= AMax) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      close(in);
      errno = err;
      return n == 0;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(TMibFile::CopyFd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        close(in);
        return false;
      }
      done += w;
    }
    total += static_cast<size_t>(n);
  }
  close(in);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s <gateway folder> <max bytes> <max nodes>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const size_t maxBytes = strtoull(argv[2], nullptr, 10);
  const size_t maxNodes = strtoull(argv[3], nullptr, 10);

  TMibFile::StartLibrary(folder);
  Say(TMibFile::ReadyLine);

  if (!CopyFile(maxBytes))
    Report(std::string(TMibFile::FailedLine) + " read failed: " + strerror(errno), 1);
  const std::string nodesLine = std::string(TMibFile::NodesLine) + " ";
  // A copy above the bound is refused by the gateway for its size.
  if (lseek(TMibFile::CopyFd, 0, SEEK_END) > static_cast<off_t>(maxBytes)) Report(nodesLine + "0", 0);
  const std::string copy = "/proc/self/fd/" + std::to_string(TMibFile::CopyFd);
  FILE* file = fopen(copy.c_str(), "re");
  if (!file) Report(std::string(TMibFile::FailedLine) + " copy unreadable: " + strerror(errno), 1);
  // What the gateway would not hand to the library (no module name) is not
  // read here either.
  const bool module = TMibFile::IsModuleName(TMibFile::ModuleName(file));
  rewind(file);
  const size_t nodes = module ? TMibFile::CountNodes(file, maxNodes) : 0;
  fclose(file);
  if (module && nodes <= maxNodes) {
    int errors = 0;
    TMibFile::ReadQuietly(copy, errors);
  }
  Report(nodesLine + std::to_string(nodes), 0);
}
