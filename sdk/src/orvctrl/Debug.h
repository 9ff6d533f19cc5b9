// The log: one free function through which the control layer and the
// application write every log line.
//
// A line that passes the level filter goes to standard output, to every
// connected control client (MSG_LOG through orvctrl::Server) and to the log
// file named by DebugFilename. Bytes that could break a line or steer a
// terminal or viewer are written as \xNN wherever they come from: those below
// 0x20 and 0x7f, the C1 controls (U+0080..U+009F), every byte that is not
// part of valid UTF-8, the line and paragraph separators (U+2028, U+2029) and
// the bidirectional controls (U+202A..U+202E, U+2066..U+2069); and so is the
// backslash (\x5c), so that every escape in a line names the one byte it
// stands for and no text can forge one (the callers' formats hold none).
// Other UTF-8 stays as it is. A line too long for one frame reaches the
// clients cut to fit it, never inside a character or an escape; standard
// output and the file get it whole.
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
// 64 KiB each share is written early.
//
// Standard output never blocks the thread that logs (DebugConsole.h): what
// its reader does not take waits in a queue of 4 MiB, drained on write events
// of the event base; while that is full, lines are left out of standard
// output only, and once it has drained one line there says how many.
//
// The file stays open between lines, opened for appending. Before each write
// the log checks that the path still names the open file; when it does not
// (the file was renamed or deleted, or DebugFilename changed) it opens the
// path anew, so renaming the file rotates the log. The old descriptor is
// closed on a thread of its own (the last close of a deleted file frees the
// file). A write that the file takes only in part (a full disk) leaves a line
// unended: the next write that succeeds ends it first.
#pragma once

#include <string>

struct event_base;

namespace orvctrl {

// Debug switch: while 0, level-3 lines are dropped. 1 until start-up clears it.
extern int DebugEnable;
// Path of the log file; empty means no file.
extern std::string DebugFilename;

// Levels: 1 information, 2 error, 3 detail (only while DebugEnable), 4 warning.
// The level is written nowhere; texts carry their own prefixes.
// fmt is always the caller's own format; outside text goes through "%s".
void Debug(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Logs AText as Debug logs its formatted text: for outside text that may hold
// any byte, a NUL included, which a "%s" argument would cut.
void DebugText(int priority, std::string AText);

// Starts (true) or ends (false) gathering; ending it flushes. Off at start.
void DebugGather(bool AOn);
// Writes what has been gathered to standard output and to the file.
void DebugFlush();

// Points the stdio stream stdout at the log's standard output, so that texts
// printed through it keep their place among the lines. Once, at start-up.
void DebugTakeStdout();
// Standard output drains on write events of ABase from now on (called on the
// thread that runs ABase); nullptr ends that.
void DebugEvents(event_base* ABase);
// Writes what standard output still holds, waiting for its reader at most
// ATimeoutMs. At the stop, after the last line.
void DebugDrain(int ATimeoutMs);

}  // namespace orvctrl
