// A control client for the end-to-end tests: frames out, frames in, and the
// waits a scenario needs (a command reply, a log line) over the frame stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

struct TFrame {
  int ID = -1;       // message id; -1 when none arrived in time
  std::string Body;  // body bytes after the 4-byte head
};

class TClient {
 public:
  ~TClient();
  bool Connect(int APort = 1242, int ATimeoutMs = 10000);
  void Close();
  // Ends the sending side (FIN), so the server reads the peer's close even
  // while frames to this client are still unread (a close would reset).
  void Shutdown();
  int LocalPort() const { return FLocalPort; }

  // One frame: 0x23, length, 0, payload (head + body), CRC-16/XMODEM.
  static std::string Frame(unsigned AID, const std::string& ABody);
  bool SendRaw(const std::string& ABytes);
  bool Send(unsigned AID, const std::string& ABody) { return SendRaw(Frame(AID, ABody)); }
  bool Command(const std::string& AJson) { return Send(3, AJson); }

  // The next frame, or ID -1 after ATimeoutMs.
  TFrame Next(int ATimeoutMs = 15000);
  // The next MSG_COMMAND body, passing over log frames (kept in Logs); "" on time-out.
  std::string NextCommand(int ATimeoutMs = 15000);
  // Reads until a log line holding ANeedle arrives, looking first at the lines
  // received after the previous match; false on time-out.
  bool WaitLog(const std::string& ANeedle, int ATimeoutMs = 15000);
  // True when the peer closed the connection within ATimeoutMs.
  bool WaitClosed(int ATimeoutMs = 15000);

  std::vector<std::string> Logs;  // every log text received, NUL cut off

 private:
  int FSock = -1;
  int FLocalPort = 0;
  size_t FLogCursor = 0;  // Logs before it were passed by WaitLog
  std::string FIn;  // bytes received and not yet cut into frames
  bool FClosed = false;
  bool TakeFrame(TFrame& AFrame);
  bool Fill(int ATimeoutMs);
};

uint16_t Crc16Xmodem(const std::string& ABytes);

}  // namespace e2e
