#include "Client.h"

#include <chrono>
#include <thread>

namespace e2e {

using orvtest::TFrame;
using TClock = std::chrono::steady_clock;

static int MsLeft(TClock::time_point AEnd) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(AEnd - TClock::now()).count());
}

bool TClient::Connect(int APort, int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  do {
    if (FrameClient::Connect("127.0.0.1", APort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (MsLeft(end) > 0);
  return false;
}

TFrame TClient::Next(int ATimeoutMs) {
  TFrame frame;
  if (!ReadFrame(&frame, ATimeoutMs)) return TFrame();
  if (frame.ID == 0) Logs.push_back(frame.Body.substr(0, frame.Body.find('\0')));
  return frame;
}

std::string TClient::NextCommand(int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    int left = MsLeft(end);
    if (left <= 0) return "";
    TFrame f = Next(left);
    if (f.ID == -1) return "";
    if (f.ID == 3) return f.Body;
  }
}

bool TClient::WaitLog(const std::string& ANeedle, int ATimeoutMs) {
  auto end = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  for (;;) {
    for (; FLogCursor < Logs.size(); FLogCursor++) {
      if (Logs[FLogCursor].find(ANeedle) != std::string::npos) {
        FLogCursor++;
        return true;
      }
    }
    int left = MsLeft(end);
    if (left <= 0 || Next(left).ID == -1) return false;
  }
}

}  // namespace e2e
