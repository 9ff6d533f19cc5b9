// A control client for the end-to-end tests: the frame client of the tests
// with the waits a scenario needs (a command reply, a log line).
#pragma once

#include <string>
#include <vector>

#include "FrameClient.h"

namespace e2e {

// "raw://127.0.0.1:<port>", the URL the gateway gives a loopback client.
inline std::string Url(int ALocalPort) { return "raw://127.0.0.1:" + std::to_string(ALocalPort); }

class TClient : public orvtest::FrameClient {
 public:
  // Connects to the gateway on loopback, trying again until it listens.
  bool Connect(int APort = 1242, int ATimeoutMs = 10000);

  bool Send(unsigned AID, const std::string& ABody) { return SendMessage(AID, ABody); }
  bool Command(const std::string& AJson) { return Send(3, AJson); }

  // The next frame, or ID -1 after ATimeoutMs.
  orvtest::TFrame Next(int ATimeoutMs = 15000);
  // The next MSG_COMMAND body, passing over log frames (kept in Logs); "" on time-out.
  std::string NextCommand(int ATimeoutMs = 15000);
  // Reads until a log line holding ANeedle arrives, looking first at the lines
  // received after the previous match; false on time-out.
  bool WaitLog(const std::string& ANeedle, int ATimeoutMs = 15000);

  std::vector<std::string> Logs;  // every log text received, NUL cut off

 private:
  size_t FLogCursor = 0;  // Logs before it were passed by WaitLog
};

inline std::string Url(const TClient& AClient) { return Url(AClient.LocalPort()); }

}  // namespace e2e
