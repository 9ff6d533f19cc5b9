#include "orvctrl/Debug.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "orvctrl/Control/Server.h"
#include "orvctrl/Utils.h"

namespace orvctrl {

int DebugEnable = 1;
std::string DebugFilename;

namespace {

// A MSG_LOG body (text and NUL) fills at most one frame: 65535 payload bytes
// less the 4-byte head.
const size_t MaxBroadcastText = 65535 - 4 - 1;

// File bytes one pass gathers before they are written early.
const size_t GatherBound = 64 * 1024;

// The log file, kept open between writes. Only one thread logs at a time
// (the event thread while it runs, the main thread before and after), so
// nothing here is locked.
class TLogFile {
 public:
  // Appends the bytes to the file at APath, opening it first when the open
  // file is not (or no longer) the one APath names.
  void Write(const std::string& APath, const char* AData, size_t ASize) {
    if (!Names(APath) && !Open(APath)) return;
    while (ASize > 0) {
      const ssize_t n = write(FFd, AData, ASize);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Failed(APath, n < 0 ? errno : EIO);
        Close();
        return;
      }
      AData += n;
      ASize -= static_cast<size_t>(n);
    }
    FFailing = false;
  }

 private:
  // Whether the open file is still the file APath names (device and inode).
  bool Names(const std::string& APath) {
    if (FFd < 0) return false;
    struct stat st;
    if (APath == FPath && stat(APath.c_str(), &st) == 0 && st.st_dev == FDev && st.st_ino == FIno)
      return true;
    Close();
    return false;
  }

  bool Open(const std::string& APath) {
    const int fd = open(APath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      Failed(APath, errno);
      if (fd >= 0) close(fd);
      return false;
    }
    FFd = fd;
    FPath = APath;
    FDev = st.st_dev;
    FIno = st.st_ino;
    return true;
  }

  void Close() {
    if (FFd >= 0) close(FFd);
    FFd = -1;
  }

  // The operator hears of a failure once per spell of failures, on standard
  // error.
  void Failed(const std::string& APath, int AError) {
    if (!FFailing) fprintf(stderr, "Log file '%s' cannot be written: %s\n", APath.c_str(), strerror(AError));
    FFailing = true;
  }

  int FFd = -1;
  std::string FPath;  // the path FFd was opened by
  dev_t FDev = 0;
  ino_t FIno = 0;
  bool FFailing = false;  // whether the last write failed
};

TLogFile g_File;
bool g_Gathering = false;
std::string g_FileLines;  // file lines not yet written
std::string g_FilePath;   // the file they are for

// "YYYY-MM-DD HH:MM:SS" in local time, formatted once per second.
const char* Stamp() {
  static time_t last = -1;
  static char text[32];
  const time_t now = time(nullptr);
  if (now != last) {
    struct tm local;
    text[0] = '\0';
    if (localtime_r(&now, &local)) strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    last = now;
  }
  return text;
}

void WriteFileLines() {
  if (g_FileLines.empty()) return;
  g_File.Write(g_FilePath, g_FileLines.data(), g_FileLines.size());
  if (g_FileLines.capacity() > 2 * GatherBound)
    std::string().swap(g_FileLines);  // a giant line's room is not kept
  else
    g_FileLines.clear();
}

void AppendFileLine(const std::string& AText) {
  if (g_FilePath != DebugFilename) {
    WriteFileLines();  // what was gathered goes where it was meant to
    g_FilePath = DebugFilename;
  }
  g_FileLines += Stamp();
  g_FileLines += ": ";
  g_FileLines += AText;
  g_FileLines += '\n';
  if (g_FileLines.size() >= GatherBound) WriteFileLines();
}

// Control bytes are written as \xNN, so that no text (a client's above all)
// can break a line, forge one or reach a terminal as an escape. Other bytes,
// UTF-8 included, stay as they are.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The broadcast copy of a line: whole when it fits one frame, else cut there,
// never inside a UTF-8 character.
size_t BroadcastLength(const std::string& AText) {
  if (AText.size() <= MaxBroadcastText) return AText.size();
  size_t cut = MaxBroadcastText;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) cut--;
  return cut;
}

}  // namespace

void Debug(int priority, const char* fmt, ...) {
  if (DebugEnable == 0 && priority == 3) return;

  va_list args;
  va_start(args, fmt);
  std::string text = VSPRINTF(fmt, args);
  va_end(args);
  HexEscape(text, IsControl);

  fwrite(text.data(), 1, text.size(), stdout);
  putc('\n', stdout);

  // One frame to each of the N clients; a trap to N subscribed clients logs
  // N lines, so N x N frames (Debug.h).
  if (Server) {
    const size_t length = BroadcastLength(text);
    if (length == text.size()) {
      Server->SendMessageAll(MSG_LOG, &text[0], length + 1);  // the string's own NUL
    } else {
      std::string body(text, 0, length);
      Server->SendMessageAll(MSG_LOG, &body[0], length + 1);
    }
  }
  if (!DebugFilename.empty()) AppendFileLine(text);
  if (!g_Gathering) DebugFlush();
}

void DebugGather(bool AOn) {
  g_Gathering = AOn;
  if (!AOn) DebugFlush();
}

void DebugFlush() {
  fflush(stdout);
  WriteFileLines();
}

}  // namespace orvctrl
