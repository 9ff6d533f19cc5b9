/*
 * Runs the gateway under the service runner, records and checks control frames, and compares whole
 * texts with expected files. TService starts the runner with its output sent to files, and later
 * stops it or kills it. TRecorder reads frames one at a time into Frames and keeps the first
 * framing fault; Wait and ReadToClose are built on ReadOne. TNormaliser turns run-dependent ports,
 * session ids and time stamps into placeholders before ExpectGolden compares the text, and
 * ExpectGolden prints a line diff when the texts differ.
 */
#include "Golden.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "Process.h"
#include "Wait.h"

namespace golden {

TService::~TService() {
  if (FPid > 0) {
    // A negative pid addresses the process group with id FPid, so processes sharing that group are
    // killed as well.
    kill(-FPid, SIGKILL);
    orvtest::WaitChild(FPid, 10000);
  }
}

bool TService::Start() {
  FPid = orvtest::Spawn({ORV_BINARY_DIR "/bin/service-runner", FGateway.Program}, FGateway.Dir,
                        FGateway.Dir + "/program.out", FGateway.Dir + "/runner.err",
                        {{"NOTIFY_SOCKET", nullptr}});
  return FPid > 0;
}

int TService::Stop(int ATimeoutMs) {
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  int rc = orvtest::WaitChild(FPid, ATimeoutMs);
  // On a time-out (-1) FPid is kept, so the destructor can still kill the runner.
  if (rc != -1) FPid = -1;
  return rc;
}

std::string TService::Output() const { return e2e::ReadFile(FGateway.Dir + "/program.out"); }

std::string TService::Reports() const { return e2e::ReadFile(FGateway.Dir + "/runner.err"); }

bool TRecorder::ReadOne(int ATimeoutMs) {
  auto fail = [this](const char* AWhat) {
    Fault = AWhat + std::string(" after ") + std::to_string(Frames.size()) + " good frames";
    return false;
  };
  std::string head, rest;
  // Once a fault is recorded, no more bytes are read. The head is magic 0x23, a little-endian
  // length, then a zero byte; for example, h[1]=0x10 and h[2]=0x01 give len 272.
  if (!Fault.empty() || !ReadBytes(&head, 4, ATimeoutMs)) return false;
  const unsigned char* h = reinterpret_cast<const unsigned char*>(head.data());
  const size_t len = h[1] + 256u * h[2];
  if (h[0] != 0x23 || h[3] != 0) return fail("bad frame head");
  // The rest of the frame gets its own 30-second limit, even when ATimeoutMs is 0 as in
  // ReadToClose.
  if (!ReadBytes(&rest, len + 2, 30000)) return fail("frame cut short");
  orvtest::TFrame frame;
  if (orvtest::DecodeFrame(head + rest, &frame) < 0) return fail("bad CRC");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(frame.Payload.data());
  // Payload bytes 2 and 3 must hold len - 4 in little-endian order, so len 272 requires 268 there.
  if (frame.ID < 0 || p[2] + 256u * p[3] != len - 4) return fail("payload head not fitting its frame");
  Frames.push_back(frame);
  return true;
}

bool TRecorder::Wait(const std::function<bool(const orvtest::TFrame&)>& APredicate, int ATimeoutMs) {
  auto end = orvtest::TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    // Frames before FCursor are never tested again, so successive Waits match frames in order and
    // never match the same frame twice.
    for (; FCursor < Frames.size(); ++FCursor) {
      if (APredicate(Frames[FCursor])) {
        ++FCursor;
        return true;
      }
    }
    const int left = orvtest::MsLeft(end);
    // The time left is recomputed on each round, so a burst of non-matching frames cannot stretch
    // the total wait.
    if (left <= 0 || !ReadOne(left)) return false;
  }
}

bool TRecorder::ReadToClose(int ATimeoutMs) {
  if (!WaitClosed(ATimeoutMs)) return false;
  // After the close, frames already buffered are drained without waiting. A byte left after them
  // can only be part of an incomplete frame.
  while (ReadOne(0)) {
  }
  std::string rest;
  if (Fault.empty() && ReadBytes(&rest, 1, 0)) Fault = "bytes after the last whole frame";
  return Fault.empty();
}

std::string TRecorder::Transcript() const {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (const orvtest::TFrame& r : Frames) {
    out += std::to_string(r.ID) + " ";
    for (unsigned char c : r.Body) {
      // Doubling the backslash keeps the \x escapes unambiguous.
      if (c == '\\') {
        out += "\\\\";
      } else if (c >= 0x20 && c < 0x7f) {
        out += static_cast<char>(c);
      } else {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
    out += '\n';
  }
  return out;
}

std::string TNormaliser::Placeholder(const std::string& AKind, const std::string& AValue) {
  auto& seen = FSeen[AKind];
  // emplace never overwrites an existing entry, so a value keeps its first number. A new value
  // gets size+1; for example, the third distinct port becomes <tcp3>. Each kind counts on its own.
  auto it = seen.emplace(AValue, static_cast<int>(seen.size()) + 1).first;
  return "<" + AKind + std::to_string(it->second) + ">";
}

std::string TNormaliser::Text(const std::string& AText) {
  static const struct {
    const char* prefix;
    const char* kind;
  } kRules[] = {{"raw://127.0.0.1:", "tcp"}, {"\"session_id\": \"", "session"}};
  std::string out;
  size_t at = 0;
  while (at < AText.size()) {
    size_t best = std::string::npos, prefixLen = 0;
    const char* kind = nullptr;
    for (const auto& rule : kRules) {
      size_t found = AText.find(rule.prefix, at);
      // The earliest match of either prefix wins, so the text is scanned once from left to right.
      if (found < best) {
        best = found;
        prefixLen = std::string(rule.prefix).size();
        kind = rule.kind;
      }
    }
    if (best == std::string::npos) break;
    size_t digits = best + prefixLen;
    size_t stop = AText.find_first_not_of("0123456789", digits);
    if (stop == std::string::npos) stop = AText.size();
    out.append(AText, at, digits - at);
    if (stop > digits) out += Placeholder(kind, AText.substr(digits, stop - digits));
    at = stop;
  }
  out.append(AText, at, std::string::npos);
  return out;
}

std::string TNormaliser::LogFile(const std::string& AText) {
  // "YYYY-MM-DD HH:MM:SS: " with digits where the form has letters.
  static const std::string kForm = "dddd-dd-dd dd:dd:dd: ";
  std::string out;
  for (size_t at = 0; at < AText.size();) {
    // When there is no newline, find gives npos, and the min makes end the text size; for "ab",
    // end is 2.
    size_t end = std::min(AText.find('\n', at), AText.size() - 1) + 1;  // past the line end
    bool stamped = end - at >= kForm.size();
    for (size_t i = 0; stamped && i < kForm.size(); ++i) {
      const unsigned char c = AText[at + i];
      // A line counts as stamped only if all 21 stamp characters fit the form; other lines are
      // copied whole.
      stamped = kForm[i] == 'd' ? isdigit(c) != 0 : c == kForm[i];
    }
    out += stamped ? "<time>: " + AText.substr(at + kForm.size(), end - at - kForm.size())
                   : AText.substr(at, end - at);
    at = end;
  }
  return Text(out);
}

namespace {

std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The lines that differ, from a longest common subsequence of lines: "-" for
// an expected line that is missing, "+" for an actual line that is not
// expected, each with its line number.
std::string LineDiff(const std::string& AExpected, const std::string& AActual) {
  std::vector<std::string> a = Lines(AExpected), b = Lines(AActual);
  std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  // lcs[i][j] holds the length of the longest common subsequence of a[i..] and b[j..]. It is
  // filled from the ends backwards.
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::string out;
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
    } else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out += "-" + std::to_string(i + 1) + ": " + a[i] + "\n";
      ++i;
    } else {
      out += "+" + std::to_string(j + 1) + ": " + b[j] + "\n";
      ++j;
    }
  }
  // getline drops a final newline, so texts can differ while all their lines are equal.
  if (out.empty()) out = "(the texts differ only in their last line end)\n";
  return out;
}

}  // namespace

void ExpectGolden(const std::string& AName, const std::string& AActual) {
  const std::string path = ORV_SOURCE_DIR "/tests/e2e/golden/" + AName;
  const char* update = getenv("ORV_GOLDEN_UPDATE");
  // Only the exact value "1" rewrites the file, and the test then passes without any comparison.
  if (update && std::string(update) == "1") {
    std::ofstream(path, std::ios::binary) << AActual;
    std::cout << "rewrote " << path << "\n";
    return;
  }
  const std::string expected = e2e::ReadFile(path);
  if (expected == AActual) return;
  // The actual text is kept beside the build so it can be inspected.
  const std::string actualPath = ORV_BINARY_DIR "/tests/golden-actual-" + AName;
  std::ofstream(actualPath, std::ios::binary) << AActual;
  ADD_FAILURE() << AName << " differs from what it must be (expected " << path << ", actual "
                << actualPath << "; -expected line, +actual line):\n"
                << LineDiff(expected, AActual);
}

}  // namespace golden
