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

// A MSG_LOG body (text and NUL) fills at most one frame: 65535 payload bytes
// less the 4-byte head.
const size_t MaxBroadcastText = 65535 - 4 - 1;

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

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Control bytes as \xNN, so that no text (a client's above all) can break a
// line, forge one or reach a terminal as an escape. Other bytes, UTF-8
// included, stay as they are.
std::string EscapeControls(const std::string& AText) {
  size_t i = 0;
  while (i < AText.size() && !IsControl(AText[i])) i++;
  if (i == AText.size()) return AText;
  static const char hex[] = "0123456789abcdef";
  std::string out(AText, 0, i);
  for (; i < AText.size(); i++) {
    const unsigned char c = AText[i];
    if (!IsControl(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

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
  const std::string text = EscapeControls(VSPRINTF(fmt, args));
  va_end(args);

  fwrite(text.data(), 1, text.size(), stdout);
  putchar('\n');
  fflush(stdout);

  if (Server) {
    std::string body(text, 0, BroadcastLength(text));
    Server->SendMessageAll(MSG_LOG, &body[0], body.size() + 1);
  }
  if (!DebugFilename.empty()) AppendToFile(text);
}

}  // namespace orvctrl
