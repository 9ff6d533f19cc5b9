// A control-protocol client for tests: connects over TCP, sends frames and
// reads frames with a time-out.
//
// When the server runs in the same thread, give the client a pump that runs
// one non-blocking pass of the server's event loop; the client then calls it
// while it waits. Without a pump it waits on its socket alone (a server in
// another process).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Frame.h"

namespace orvtest {

class FrameClient {
 public:
  typedef std::function<void()> TPump;

  explicit FrameClient(TPump APump = TPump());
  ~FrameClient();
  FrameClient(const FrameClient&) = delete;
  FrameClient& operator=(const FrameClient&) = delete;

  // Blocking connect to an IPv4 address; false on failure.
  bool Connect(const std::string& AHost, int APort);
  int LocalPort() const;  // the client's own port, 0 when not connected
  int Socket() const { return FSock; }  // -1 when not connected

  bool SendRaw(const std::string& ABytes);
  // Sends one byte as TCP urgent data (MSG_OOB).
  bool SendUrgent(char AByte);
  bool SendFrame(const std::string& APayload) { return SendRaw(EncodeFrame(APayload)); }
  bool SendMessage(unsigned AID, const std::string& ABody) { return SendRaw(EncodeMessage(AID, ABody)); }

  // The next frame within ATimeoutMs; false on time-out, close or a bad frame.
  bool ReadFrame(TFrame* AFrame, int ATimeoutMs);
  // Reads frames up to the first that AIsMarker takes, within ATimeoutMs;
  // the frames before it go to *ABefore. False when the marker does not
  // come (a time-out, a close or a bad frame). A marker the peer sends after
  // what it must not have sent shows, by the connection's order, that it
  // did not (a round trip in place of a wait for nothing).
  bool ReadUntil(const std::function<bool(const TFrame&)>& AIsMarker,
                 std::vector<TFrame>* ABefore, int ATimeoutMs = 10000);
  // The next ACount raw bytes within ATimeoutMs.
  bool ReadBytes(std::string* ABytes, size_t ACount, int ATimeoutMs);
  // True once the peer has closed the connection within ATimeoutMs; frames
  // that arrived before stay readable.
  bool WaitClosed(int ATimeoutMs = 15000);
  bool PeerClosed() const { return FPeerClosed; }
  // Ends the sending side (FIN): the server reads the peer's close even while
  // frames to this client are still unread (a close would reset).
  void Shutdown();
  // Closes with a reset (RST) instead of the orderly end.
  void Reset();
  void Close();

 private:
  // Takes in what has arrived, waiting at most AWaitMs; false when closed.
  bool Fill(int AWaitMs);
  // Waits until ADone() or the time-out, pumping meanwhile.
  bool WaitFor(const std::function<bool()>& ADone, int ATimeoutMs);

  TPump FPump;
  int FSock = -1;
  bool FPeerClosed = false;
  std::string FIn;
};

}  // namespace orvtest
