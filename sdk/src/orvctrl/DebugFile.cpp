#include "orvctrl/DebugFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvctrl {

void TDebugFile::Write(const std::string& APath, const char* AData, size_t ASize) {
  if (!Names(APath) && !Open(APath)) return;
  if (FTorn && !Put(APath, "\n", 1)) return;
  if (Put(APath, AData, ASize)) FFailing = false;
}

// Whether the open file is still the file APath names (device and inode).
bool TDebugFile::Names(const std::string& APath) {
  if (FFd < 0) return false;
  struct stat st;
  if (APath == FPath && stat(APath.c_str(), &st) == 0 && st.st_dev == FDev && st.st_ino == FIno)
    return true;
  Close();
  return false;
}

bool TDebugFile::Open(const std::string& APath) {
  const int fd = open(APath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    Failed(APath, errno);
    if (fd >= 0) close(fd);
    return false;
  }
  FTorn = FTorn && st.st_dev == FDev && st.st_ino == FIno;  // a new file begins whole
  FFd = fd;
  FPath = APath;
  FDev = st.st_dev;
  FIno = st.st_ino;
  return true;
}

// Writes all the bytes; false (and the file closed) when it could not.
bool TDebugFile::Put(const std::string& APath, const char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t n = write(FFd, AData, ASize);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Failed(APath, n < 0 ? errno : EIO);
      Close();
      return false;
    }
    FTorn = AData[n - 1] != '\n';
    AData += n;
    ASize -= static_cast<size_t>(n);
  }
  return true;
}

// Off this thread: when the file has been deleted, this is its last close.
void TDebugFile::Close() {
  const int fd = FFd;
  FFd = -1;
  // A dropped close still closes; without a thread to be had, it is closed here.
  if (fd >= 0 && !FCloser.Post([fd](bool) { close(fd); })) close(fd);
}

// The operator hears of a failure once per spell of failures, on standard
// error.
void TDebugFile::Failed(const std::string& APath, int AError) {
  if (!FFailing) fprintf(stderr, "Log file '%s' cannot be written: %s\n", APath.c_str(), strerror(AError));
  FFailing = true;
}

}  // namespace orvctrl
