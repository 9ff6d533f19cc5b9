/*
 * Builds a scenario's waits on FrameClient reads: Next records every log frame (ID 0) in Logs as
 * it passes, and NextCommand and WaitLog call Next against one deadline each.
 */
#include "Client.h"

#include <chrono>

#include "Wait.h"

namespace e2e {

using orvtest::MsLeft;
using orvtest::TFrame;
using orvtest::TWaitClock;

bool TClient::Connect(int APort, int ATimeoutMs) {
  return orvtest::WaitUntil([&] { return FrameClient::Connect("127.0.0.1", APort); }, ATimeoutMs,
                            std::chrono::milliseconds(20));
}

TFrame TClient::Next(int ATimeoutMs) {
  TFrame frame;
  if (!ReadFrame(&frame, ATimeoutMs)) return TFrame();
  // Log text ends at its first NUL; with none, the whole body is kept.
  if (frame.ID == 0) Logs.push_back(frame.Body.substr(0, frame.Body.find('\0')));
  return frame;
}

std::string TClient::NextCommand(int ATimeoutMs) {
  auto end = TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    int left = MsLeft(end);
    if (left <= 0) return "";
    TFrame f = Next(left);
    if (f.ID == -1) return "";
    if (f.ID == 3) return f.Body;
  }
}

bool TClient::WaitLog(const std::string& ANeedle, int ATimeoutMs) {
  auto end = TWaitClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    for (; FLogCursor < Logs.size(); FLogCursor++) {
      if (Logs[FLogCursor].find(ANeedle) != std::string::npos) {
        // Moving past the match keeps a later call from finding the same line again.
        FLogCursor++;
        return true;
      }
    }
    int left = MsLeft(end);
    if (left <= 0 || Next(left).ID == -1) return false;
  }
}

}  // namespace e2e
