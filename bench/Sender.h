// A fast trap sender: one datagram encoded once, its timestamp varbind
// patched with the send time before every send.
#pragma once

#include <string>
#include <vector>

namespace bench {

// A trap datagram that carries its send time in the OCTET STRING of a
// binding .1.3.6.1.4.1.32473.1.1.0 (CLOCK_MONOTONIC ns, 19 decimal digits).
class TStampedDatagram {
 public:
  virtual ~TStampedDatagram() = default;
  // The datagram to send at ANowNs, stamped with it.
  virtual const std::string& At(long long ANowNs) = 0;
};

// The SNMPv1 trap: community, enterprise .1.3.6.1.4.1.32473, agent
// 127.0.0.1, generic coldStart, and the stamped binding alone.
class TTrapDatagram : public TStampedDatagram {
 public:
  explicit TTrapDatagram(const std::string& ACommunity = "public");
  void Stamp(long long ANowNs);  // writes the time into the datagram
  const std::string& Bytes() const { return FBytes; }
  const std::string& At(long long ANowNs) override {
    Stamp(ANowNs);
    return FBytes;
  }

  static const int StampDigits = 19;

 private:
  std::string FBytes;
  size_t FStampAt = 0;
};

struct TSendResult {
  long Sent = 0;
  long long FirstNs = 0;  // time of the first and last send
  long long LastNs = 0;
};

// Sends ACount traps to 127.0.0.1:APort, at ARate per second (0: flat out).
// Gives up after ATimeLimitMs whatever is left. ATrap: the SNMPv1 trap
// above unless given.
TSendResult SendTraps(int APort, long ACount, long ARate, int ATimeLimitMs,
                      TStampedDatagram* ATrap = nullptr);

// A datagram that costs the gateway most per byte: an SNMPv1 coldStart to
// "public" (enterprise .1.3.6.1.4.1.32473) packed with bindings.
struct TWorstDatagram {
  std::string Name;
  std::string Bytes;
  int Bindings = 0;
};

// 4000 NULL bindings (36 KB); the largest UDP datagram of NULL bindings with
// two-arc names; the largest of four OCTET STRINGs of bytes the library
// prints as hex (three characters a byte).
std::vector<TWorstDatagram> WorstDatagrams();

// Sends ADatagram, then at once one trap stamped with the time before both,
// to 127.0.0.1:APort.
bool SendWithTrapAfter(int APort, const std::string& ADatagram);

}  // namespace bench
