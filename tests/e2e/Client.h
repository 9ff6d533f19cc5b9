// A control client for the end-to-end tests: the frame client of the tests
// with the waits a scenario needs (a command reply, a log line).
#pragma once

#include <string>
#include <vector>

#include "FrameClient.h"

namespace e2e {

struct TFrame {
  int ID = -1;       // message id; -1 when none arrived in time
  std::string Body;  // body bytes after the 4-byte head
};

class TClient : public orvtest::FrameClient {
 public:
  // Connects to the gateway on loopback, trying again until it listens.
  bool Connect(int APort = 1242, int ATimeoutMs = 10000);

  // One frame: 0x23, length, 0, payload (head + body), CRC-16/XMODEM.
  static std::string Frame(unsigned AID, const std::string& ABody) {
    return orvtest::EncodeFrame(orvtest::EncodePayload(AID, ABody));
  }
  bool Send(unsigned AID, const std::string& ABody) { return SendMessage(AID, ABody); }
  bool Command(const std::string& AJson) { return Send(3, AJson); }

  // The next frame, or ID -1 after ATimeoutMs.
  TFrame Next(int ATimeoutMs = 15000);
  // The next MSG_COMMAND body, passing over log frames (kept in Logs); "" on time-out.
  std::string NextCommand(int ATimeoutMs = 15000);
  // Reads until a log line holding ANeedle arrives, looking first at the lines
  // received after the previous match; false on time-out.
  bool WaitLog(const std::string& ANeedle, int ATimeoutMs = 15000);

  std::vector<std::string> Logs;  // every log text received, NUL cut off

 private:
  size_t FLogCursor = 0;  // Logs before it were passed by WaitLog
};

}  // namespace e2e
