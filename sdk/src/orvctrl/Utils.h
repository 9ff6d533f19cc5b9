// Path, string and formatting helpers.
#pragma once

#include <cstdarg>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bstr.h"

namespace orvctrl {

// The program's folder with its trailing separator; set once at start-up.
extern std::string WorkingDir;

// Up to and including the last '/' or '\\'; empty when there is none.
std::string GetFilepath(const std::string& AFile);
// After the last '/' or '\\'; all of AFile when there is none.
std::string GetFilename(const std::string& AFile);
// AFile with the extension of its file name replaced by AExt (which carries
// its own dot): cut at the name's last '.', unless there is none or it is the
// name's first character, then AExt. Dots in folder names count for nothing.
std::string ReplaceFileExt(const std::string& AFile, const std::string& AExt);

// printf into a string of any length.
std::string SPRINTF(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same for an argument list (which it leaves untouched); AAttempts, when
// given, receives the number of formatting passes it took.
std::string VSPRINTF(const char* fmt, va_list args, int* AAttempts = nullptr)
    __attribute__((format(printf, 1, 0)));

// The non-empty pieces of s between occurrences of the whole delimiter.
// An empty delimiter gives s as one piece (none when s is empty).
std::vector<std::string> string_split(const std::string& s, const std::string& delimiter);

// The items as a stream writes them, token between neighbours.
template <class T>
std::string vector_join(const std::vector<T>& v, const std::string& token) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out << token;
    out << v[i];
  }
  return out.str();
}

// Text in the process locale's character set (the ANSI code page) to a new
// BSTR that the caller frees; bytes that do not convert become U+FFFD.
BSTR StdStr2Bstr(const std::string& str);
// A BSTR (by its stored length) to the locale's character set; characters
// without a form there become '?'.
std::string Bstr2StdStr(BSTR bstr);

}  // namespace orvctrl
