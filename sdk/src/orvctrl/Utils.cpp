// Path, string and formatting helpers.
#include "orvctrl/Utils.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvctrl {

std::string WorkingDir;

// Both separators count, so "C:\a/b.txt" gives "C:\a/" here and "b.txt" from GetFilename.
std::string GetFilepath(const std::string& AFile) {
  size_t pos = AFile.find_last_of("/\\");
  return pos == std::string::npos ? std::string() : AFile.substr(0, pos + 1);
}

std::string GetFilename(const std::string& AFile) {
  size_t pos = AFile.find_last_of("/\\");
  return pos == std::string::npos ? AFile : AFile.substr(pos + 1);
}

std::string ReplaceFileExt(const std::string& AFile, const std::string& AExt) {
  size_t sep = AFile.find_last_of("/\\");
  size_t name = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = AFile.rfind('.');
  // Traced: "dir.v/name" with ".bak" has name 6 and dot 3, so dot <= name and ".bak" is appended;
  // "a/.rc" has name 2 and dot 2, so its leading dot is kept the same way.
  if (dot == std::string::npos || dot <= name) return AFile + AExt;
  return AFile.substr(0, dot) + AExt;
}

std::string VSPRINTF(const char* fmt, va_list args, int* AAttempts) {
  // vsnprintf reports the length it needs without the NUL. A 150-character result fails the
  // 100-byte first pass, gets a 151-byte buffer and fits on the second pass (AAttempts 2). A
  // negative result doubles the buffer instead.
  std::string buf(100, '\0');
  int attempts = 0;
  for (;;) {
    va_list copy;
    // Each pass formats from a fresh va_copy, because vsnprintf consumes the list it reads.
    va_copy(copy, args);
    int needed = vsnprintf(&buf[0], buf.size(), fmt, copy);
    va_end(copy);
    ++attempts;
    if (needed >= 0 && static_cast<size_t>(needed) < buf.size()) break;
    buf.assign(needed >= 0 ? static_cast<size_t>(needed) + 1 : buf.size() * 2, '\0');
  }
  if (AAttempts) *AAttempts = attempts;
  // Trims the NUL padding left over from the buffer's size.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string SPRINTF(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = VSPRINTF(fmt, args);
  va_end(args);
  return text;
}

std::vector<std::string> string_split(const std::string& s, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    if (!s.empty()) pieces.push_back(s);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t found = s.find(delimiter, start);
    // Traced with "a,,b," and ",": "a" (found 1), nothing at start 2 where found is also 2, "b"
    // (found 4), and nothing at start 5, the end; the result is ["a","b"].
    if (start < s.size() && found != start)
      pieces.push_back(s.substr(start, found == std::string::npos ? std::string::npos : found - start));
    if (found == std::string::npos) break;
    start = found + delimiter.size();
  }
  return pieces;
}

// ---- the ANSI code page: the locale's character set ----

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The UTF-16 name in the host's byte order, so the converted bytes read directly as char16_t
// units.
const char kUtf16[] = "UTF-16LE";
const char kUtf16Replacement[] = {'\xFD', '\xFF'};  // U+FFFD
#else
const char kUtf16[] = "UTF-16BE";
const char kUtf16Replacement[] = {'\xFF', '\xFD'};
#endif

// The locale's character set; plain ASCII widens to ISO-8859-1 so that every
// byte has a character.
std::string AnsiCharset() {
  std::string set = nl_langinfo(CODESET);
  if (set.empty() || set == "ANSI_X3.4-1968" || set == "ASCII" || set == "US-ASCII")
    return "ISO-8859-1";
  return set;
}

// Bytes of the input unit at AIn that failed to convert: one byte of
// narrow text, one UTF-16 character (a surrogate pair counts as one).
size_t BadUnit(const char* AIn, size_t ALeft, bool AWide) {
  if (!AWide) return 1;
  // A tail too short for a pair: skip one unit, or the single odd byte that is left.
  if (ALeft < 4) return ALeft < 2 ? ALeft : 2;
  char16_t first, second;
  std::memcpy(&first, AIn, 2);
  std::memcpy(&second, AIn + 2, 2);
  bool pair = first >= 0xD800 && first < 0xDC00 && second >= 0xDC00 && second < 0xE000;
  return pair ? 4 : 2;
}

// Converts AIn with iconv from AFrom to ATo into AOut; an input unit that
// does not convert becomes AReplace. False when there is no such converter.
bool Convert(const char* ATo, const char* AFrom, const char* AIn, size_t AInSize,
             const std::string& AReplace, bool AWideIn, std::string& AOut) {
  iconv_t cd = iconv_open(ATo, AFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  AOut.clear();
  char* in = const_cast<char*>(AIn);
  size_t inLeft = AInSize;
  char chunk[256];
  for (;;) {
    // Output goes through a 256-byte chunk. Whatever iconv wrote is appended before the error is
    // checked, and E2BIG only means the chunk was full.
    char* out = chunk;
    size_t outLeft = sizeof chunk;
    // Once the input is used up, one call with null input writes any closing shift sequence, and
    // then the loop ends.
    bool flush = inLeft == 0;
    size_t r = flush ? iconv(cd, nullptr, nullptr, &out, &outLeft)
                     : iconv(cd, &in, &inLeft, &out, &outLeft);
    int error = r == static_cast<size_t>(-1) ? errno : 0;
    AOut.append(chunk, out - chunk);
    if (error == E2BIG) continue;
    if (flush) break;
    if (error == EILSEQ || error == EINVAL) {
      // An unconvertible or incomplete unit is skipped and replaced, so conversion goes on. Any
      // other error ends it with the output so far, still returning true.
      size_t step = BadUnit(in, inLeft, AWideIn);
      AOut += AReplace;
      in += step;
      inLeft -= step;
    } else if (error) {
      break;
    }
  }
  iconv_close(cd);
  return true;
}

}  // namespace

BSTR StdStr2Bstr(const std::string& str) {
  std::string wide;
  if (!Convert(kUtf16, AnsiCharset().c_str(), str.data(), str.size(),
               std::string(kUtf16Replacement, 2), false, wide))
    return nullptr;
  // The unit count is the converted byte count halved. The result is null when iconv has no
  // converter for the locale's set.
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()),
                           static_cast<uint32_t>(wide.size() / sizeof(OLECHAR)));
}

std::string Bstr2StdStr(BSTR bstr) {
  std::string narrow;
  // A null BSTR has length 0 and gives an empty string; the result is also empty when no converter
  // exists, since narrow is never filled.
  Convert(AnsiCharset().c_str(), kUtf16, reinterpret_cast<const char*>(bstr),
          SysStringLen(bstr) * sizeof(OLECHAR), "?", true, narrow);
  return narrow;
}

}  // namespace orvctrl
