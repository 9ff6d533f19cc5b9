// The log: one free function through which the control layer and the
// application write every log line.
//
// A line that passes the level filter goes to standard output, to every
// connected control client (MSG_LOG through orvctrl::Server) and to the log
// file named by DebugFilename, opened for appending for each line. Bytes
// below 0x20 and 0x7f are written as \xNN wherever they come from, so that a
// line stays one line. A line too long for one frame reaches the clients cut
// to fit it; standard output and the file get it whole.
#pragma once

#include <string>

namespace orvctrl {

// Debug switch: while 0, level-3 lines are dropped. 1 until start-up clears it.
extern int DebugEnable;
// Path of the log file; empty means no file.
extern std::string DebugFilename;

// Levels: 1 information, 2 error, 3 detail (only while DebugEnable), 4 warning.
// The level is written nowhere; texts carry their own prefixes.
// fmt is always the caller's own format; outside text goes through "%s".
void Debug(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace orvctrl
