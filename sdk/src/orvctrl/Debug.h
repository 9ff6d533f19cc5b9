// The log: one free function through which the control layer and the
// application write every log line.
//
// A line that passes the level filter goes to standard output, to every
// connected control client (MSG_LOG through orvctrl::Server) and to the log
// file named by DebugFilename. Bytes below 0x20 and 0x7f are written as \xNN
// wherever they come from, so that a line stays one line. A line too long for
// one frame reaches the clients cut to fit it; standard output and the file
// get it whole.
//
// Cost: every line is one frame to each of N connected clients. The trap
// engine logs one line per trap element and subscribed session, so a trap
// to N subscribed clients makes N lines and N x N log frames; the design
// fixes both, so the lines are formatted and escaped once, not per client.
//
// The clients get each line at once. Standard output and the file get it at
// once too, unless the log gathers: then the lines (time-stamped when logged)
// wait in memory until DebugFlush, so that a busy pass of the event loop
// costs one write to each rather than one per line. The event thread gathers
// over each of its passes (Daemon.h). What one pass gathers is bounded: at
// 64 KiB the file's share is written early; standard output is a stdio
// stream and writes whenever its buffer fills.
//
// The file stays open between lines, opened for appending. Before each write
// the log checks that the path still names the open file; when it does not
// (the file was renamed or deleted, or DebugFilename changed) it opens the
// path anew, so renaming the file rotates the log.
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

// Starts (true) or ends (false) gathering; ending it flushes. Off at start.
void DebugGather(bool AOn);
// Writes what has been gathered to standard output and to the file.
void DebugFlush();

}  // namespace orvctrl
