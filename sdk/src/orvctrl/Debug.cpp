#include "orvctrl/Debug.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "orvctrl/Control/Server.h"
#include "orvctrl/DebugConsole.h"
#include "orvctrl/DebugFile.h"
#include "orvctrl/EventThread.h"
#include "orvctrl/Persist/PersistText.h"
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

TDebugFile g_File;
bool g_Gathering = false;
std::string g_FileLines;  // file lines not yet written
std::string g_FilePath;   // the file they are for

// Never destroyed: stdio may print into it until the very end.
TDebugConsole& Console() {
  static TDebugConsole* console = new TDebugConsole;
  return *console;
}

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

// Characters that steer a terminal or a viewer although they are valid: the
// C1 controls, the line and paragraph separators, the bidirectional controls.
bool Steers(unsigned ACode) {
  return (ACode >= 0x80 && ACode <= 0x9F) || (ACode >= 0x2028 && ACode <= 0x202E) ||
         (ACode >= 0x2066 && ACode <= 0x2069);
}

// Writes each byte that could break a line, forge one or steer a terminal or
// viewer as \xNN, and every backslash as \x5c, so that no text (a client's
// above all) can do so, and every \x in a line names the one byte it
// stands for; other bytes, valid UTF-8 included, stay as they are (Debug.h).
void EscapeLine(std::string& AText) {
  const auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '\\'; };
  size_t i = 0;
  while (i < AText.size() && plain(AText[i])) i++;
  if (i == AText.size()) return;
  static const char hex[] = "0123456789abcdef";
  std::string out(AText, 0, i);
  while (i < AText.size()) {
    const unsigned char c = AText[i];
    size_t length = 1;
    bool escaped = !plain(c);
    if (c >= 0x80) {
      unsigned code = 0;
      length = orvpersist::Utf8Length(AText, i, &code);
      escaped = length == 0 || Steers(code);
      if (length == 0) length = 1;  // one byte escaped, the next looked at afresh
    }
    if (!escaped) {
      out.append(AText, i, length);
    } else {
      for (size_t k = i; k < i + length; k++) {
        const unsigned char b = AText[k];
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
      }
    }
    i += length;
  }
  AText.swap(out);
}

// The broadcast copy of an escaped line: whole when it fits one frame, else
// cut there, never inside a UTF-8 character or a \xNN escape (every
// backslash begins one: a backslash less than four bytes before the cut moves
// it there).
size_t BroadcastLength(const std::string& AText) {
  if (AText.size() <= MaxBroadcastText) return AText.size();
  size_t cut = MaxBroadcastText;
  while (cut > 0 && (static_cast<unsigned char>(AText[cut]) & 0xC0) == 0x80) cut--;
  for (size_t back = 1; back <= 3 && back <= cut; back++)
    if (AText[cut - back] == '\\') return cut - back;
  return cut;
}

// stdio's stdout once DebugTakeStdout has run.
ssize_t StdoutWrite(void*, const char* AData, size_t ASize) {
  Console().Text(AData, ASize);
  if (!g_Gathering) Console().Flush();
  return static_cast<ssize_t>(ASize);
}

// Escapes one line of text and writes it to every channel.
void Emit(std::string& AText) {
  EscapeLine(AText);

  Console().Line(AText);

  // One frame to each of the N clients; a trap to N subscribed clients logs
  // N lines, so N x N frames (Debug.h).
  if (Server) {
    const size_t length = BroadcastLength(AText);
    if (length == AText.size()) {
      Server->SendMessageAll(MSG_LOG, &AText[0], length + 1);  // the string's own NUL
    } else {
      std::string body(AText, 0, length);
      Server->SendMessageAll(MSG_LOG, &body[0], length + 1);
    }
  }
  if (!DebugFilename.empty()) AppendFileLine(AText);
  if (!g_Gathering) DebugFlush();
}

}  // namespace

void Debug(int priority, const char* fmt, ...) {
  ORV_EVENT_THREAD_ONLY();
  if (DebugEnable == 0 && priority == 3) return;

  va_list args;
  va_start(args, fmt);
  std::string text = VSPRINTF(fmt, args);
  va_end(args);
  Emit(text);
}

void DebugText(int priority, std::string AText) {
  ORV_EVENT_THREAD_ONLY();
  if (DebugEnable == 0 && priority == 3) return;
  Emit(AText);
}

void DebugGather(bool AOn) {
  g_Gathering = AOn;
  if (!AOn) DebugFlush();
}

void DebugFlush() {
  Console().Flush();
  WriteFileLines();
}

void DebugTakeStdout() {
  fflush(stdout);
  cookie_io_functions_t io = {nullptr, StdoutWrite, nullptr, nullptr};
  FILE* stream = fopencookie(nullptr, "w", io);
  if (!stream) return;  // stdio then writes descriptor 1 itself
  setvbuf(stream, nullptr, _IONBF, 0);
  stdout = stream;
}

void DebugEvents(event_base* ABase) { Console().Events(ABase); }

void DebugDrain(int ATimeoutMs) { Console().Drain(ATimeoutMs); }

}  // namespace orvctrl
