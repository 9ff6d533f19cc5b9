// Golden end-to-end checks: clients that record every frame they receive,
// the normalising of what varies from run to run, and the comparison of whole
// texts with expected files under tests/e2e/golden/.
//
// Setting ORV_GOLDEN_UPDATE=1 in the environment rewrites the expected files
// from the run instead of comparing; use it only after a change of the bytes
// that is meant, and read the new files before committing them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Client.h"
#include "Gateway.h"

namespace golden {

// The gateway of AGateway's folder under the service runner, the program's
// standard output apart: <dir>/program.out; the runner's report lines and the
// program's standard error go to <dir>/runner.err.
class TService {
 public:
  explicit TService(const e2e::TGateway& AGateway) : FGateway(AGateway) {}
  ~TService();  // kills what still runs
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  // Starts the runner; a client's connect (which waits until the control
  // server listens) shows when the program is up.
  bool Start();
  int Stop(int ATimeoutMs = 60000);  // SIGTERM to the runner; its exit code, or -1
  std::string Output() const;        // the program's standard output
  std::string Reports() const;       // the runner's lines and the program's errors

 private:
  const e2e::TGateway& FGateway;
  pid_t FPid = -1;
};

// A control client that checks every frame it receives (magic, reserved
// byte, CRC, payload head) and keeps them all in order.
class TRecorder : public e2e::TClient {
 public:
  bool Command(const std::string& AJson) { return SendMessage(3, AJson); }

  // Reads on until a frame after the previous match satisfies APredicate;
  // false on time-out, close or a broken frame (see Fault).
  bool Wait(const std::function<bool(const orvtest::TFrame&)>& APredicate, int ATimeoutMs = 30000);
  bool WaitLog(const std::string& ANeedle) {  // a log line holding ANeedle
    return Wait([&](const orvtest::TFrame& r) {
      return r.ID == 0 && r.Body.find(ANeedle) != std::string::npos;
    });
  }
  bool WaitID(int AID) {  // the next frame of that message id
    return Wait([&](const orvtest::TFrame& r) { return r.ID == AID; });
  }
  // Takes in every frame until the gateway closes the connection.
  bool ReadToClose(int ATimeoutMs = 30000);

  // The frames as text, one a line: the message id, a blank, the body with
  // a backslash written as \\ and every byte outside printable ASCII as \xNN.
  std::string Transcript() const;

  std::vector<orvtest::TFrame> Frames;
  std::string Fault;  // the first framing fault, empty when none

 private:
  bool ReadOne(int ATimeoutMs);  // one frame; false on time-out, close or a fault
  size_t FCursor = 0;            // frames before it were passed by Wait
};

// Replaces what varies from run to run by placeholders: the local time at the
// start of each log file line by <time>; the port of every "raw://" control
// URL by <tcpN> and every "session_id" value by <sessionN>, N counting the
// distinct values in the order they were first met (or named), so that which
// value is which is still compared.
class TNormaliser {
 public:
  // Gives AValue of AKind ("tcp" or "session") the next number now.
  void Name(const std::string& AKind, const std::string& AValue) { Placeholder(AKind, AValue); }
  std::string Text(const std::string& AText);     // a transcript or standard output
  std::string LogFile(const std::string& AText);  // the log file

 private:
  std::string Placeholder(const std::string& AKind, const std::string& AValue);
  std::map<std::string, std::map<std::string, int>> FSeen;
};

// Compares AActual with the expected file tests/e2e/golden/AName, whole,
// showing the differing lines on failure; rewrites the file instead when
// ORV_GOLDEN_UPDATE=1.
void ExpectGolden(const std::string& AName, const std::string& AActual);

}  // namespace golden
