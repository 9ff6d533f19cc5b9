#include "orvctrl/Debug.h"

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

// Whether the last line could not be written to the file; the operator
// hears of it once per spell of failures, on standard error.
bool g_FileFailing = false;

void AppendToFile(const std::string& text) {
  FILE* f = fopen(DebugFilename.c_str(), "a");
  if (!f) {
    if (!g_FileFailing)
      fprintf(stderr, "Log file '%s' cannot be written: %s\n", DebugFilename.c_str(), strerror(errno));
    g_FileFailing = true;
    return;
  }
  g_FileFailing = false;
  time_t now = time(nullptr);
  struct tm local;
  char stamp[32] = "";
  if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  fprintf(f, "%s: %s\n", stamp, text.c_str());
  fclose(f);
}

}  // namespace

void Debug(int priority, const char* fmt, ...) {
  if (DebugEnable == 0 && priority == 3) return;

  va_list args;
  va_start(args, fmt);
  va_list echo;
  va_copy(echo, args);
  vprintf(fmt, echo);
  va_end(echo);
  putchar('\n');
  fflush(stdout);

  if (!Server && DebugFilename.empty()) {
    va_end(args);
    return;
  }
  std::string text = VSPRINTF(fmt, args);
  va_end(args);

  if (Server) Server->SendMessageAll(MSG_LOG, &text[0], text.size() + 1);
  if (!DebugFilename.empty()) AppendToFile(text);
}

}  // namespace orvctrl
