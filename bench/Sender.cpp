/*
 * Encodes SNMPv1 coldStart traps with the BER helpers and sends them over a connected loopback UDP
 * socket. TTrapDatagram encodes its trap once around a 19-character placeholder, remembers where
 * it sits, and Stamp overwrites those characters with the send time's digits, so the encoding's
 * length fields never change. SendTraps paces sends to an absolute schedule and stamps each with
 * the moment it goes out. WorstDatagrams grows binding counts until an encoding no longer fits one
 * datagram, and SendWithTrapAfter follows such a datagram with a stamped trap.
 */
#include "Sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

#include "Ber.h"
#include "BenchProc.h"

namespace bench {

namespace {

using namespace orvtest::ber;

// Its length equals StampDigits, so the digits replace it byte for byte.
const char kStampMark[] = "SSSSSSSSSSSSSSSSSSS";  // 19 placeholder digits
// 65535 less a 20-byte IPv4 header and an 8-byte UDP header gives 65507.
const size_t kLargestUdp = 65507;                  // IPv4: 65535 less the IP and UDP heads

std::string ColdStart(const std::string& ABindings) {
  return V1Trap("public", ".1.3.6.1.4.1.32473", 0, 0, ABindings);
}

// A coldStart of ABindings(n) for the largest n from AFrom up that still fits
// one UDP datagram (AFrom must fit).
TWorstDatagram Largest(const std::string& AName, int AFrom,
                       const std::function<std::string(int)>& ABindings) {
  // Every larger n is re-encoded whole; d keeps the last one that fit, so an AFrom that does not
  // fit is returned oversized.
  TWorstDatagram d{AName, ColdStart(ABindings(AFrom)), AFrom};
  for (int n = AFrom + 1;; ++n) {
    std::string bytes = ColdStart(ABindings(n));
    if (bytes.size() > kLargestUdp) return d;
    d.Bytes = bytes;
    d.Bindings = n;
  }
}

std::string Repeated(const std::string& AText, int ACount) {
  std::string out;
  for (int i = 0; i < ACount; ++i) out += AText;
  return out;
}

}  // namespace

TTrapDatagram::TTrapDatagram(const std::string& ACommunity) {
  FBytes = V1Trap(ACommunity, ".1.3.6.1.4.1.32473", 0, 0,
                  Binding(".1.3.6.1.4.1.32473.1.1.0", Tlv(0x04, kStampMark)));
  FStampAt = FBytes.find(kStampMark);
  Stamp(0);
}

void TTrapDatagram::Stamp(long long ANowNs) {
  char* p = &FBytes[FStampAt];
  // Digits are written from the right with leading zeros: 1234 becomes sixteen zeros followed by
  // 1234.
  for (int i = StampDigits - 1; i >= 0; --i) {
    p[i] = char('0' + ANowNs % 10);
    ANowNs /= 10;
  }
}

TSendResult SendTraps(int APort, long ACount, long ARate, int ATimeLimitMs,
                      TStampedDatagram* ATrap) {
  TSendResult r;
  int fd = ConnectLoopback(SOCK_DGRAM, APort);
  if (fd < 0) return r;
  TTrapDatagram v1;
  TStampedDatagram& trap = ATrap ? *ATrap : v1;
  const long long start = NowNs();
  const long long limit = start + ATimeLimitMs * 1000000LL;
  // At 10000/s the gap is 100000 ns; trap i is due at start plus i gaps, so a late send does not
  // shift the schedule and later traps go out back to back to catch up.
  const double gapNs = ARate > 0 ? 1e9 / double(ARate) : 0;
  for (long i = 0; i < ACount; ++i) {
    long long now = NowNs();
    if (now > limit) break;
    if (ARate > 0) {
      const long long due = start + static_cast<long long>(gapNs * double(i));
      // Sleep while the next send is far off, then spin to its time.
      while (now < due) {
        // Sleeps only when more than 0.2 ms remain, waking 0.1 ms early (1 ms ahead sleeps 0.9
        // ms), then polls the clock until due.
        if (due - now > 200000) {
          timespec ts{0, static_cast<long>(due - now - 100000)};
          nanosleep(&ts, nullptr);
        }
        now = NowNs();
      }
    }
    // Stamped with the time actually reached after pacing, not the due time.
    const std::string& bytes = trap.At(now);
    // Only a complete send counts; a failed one is skipped, not retried, and FirstNs marks the
    // first that succeeded.
    if (send(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size())) {
      if (r.Sent++ == 0) r.FirstNs = now;
      r.LastNs = now;
    }
  }
  close(fd);
  return r;
}

std::vector<TWorstDatagram> WorstDatagrams() {
  const std::string null = Binding(".1.3.6.1", Tlv(0x05, ""));
  const std::string tiny = Binding(".1.3", Tlv(0x05, ""));
  std::vector<TWorstDatagram> out{{"4000 NULL bindings", ColdStart(Repeated(null, 4000)), 4000}};
  // The starting count leaves room for the trap's own header, so it must still fit as Largest
  // requires.
  out.push_back(Largest("largest, NULL bindings", int(kLargestUdp - 100) / int(tiny.size()),
                        [&](int n) { return Repeated(tiny, n); }));
  // n: the length of each of the four values
  TWorstDatagram longValues =
      Largest("largest, 4 long OCTET STRINGs", int(kLargestUdp - 200) / 4, [](int n) {
        std::string values;
        for (int i = 1; i <= 4; ++i)
          values += Binding(".1.3.6.1.4.1.32473.1.1." + std::to_string(i),
                            Tlv(0x04, std::string(n, '\xA5')));
        return values;
      });
  // Largest recorded n, here each value's length, so the real count of four bindings replaces it.
  longValues.Bindings = 4;
  out.push_back(longValues);
  return out;
}

bool SendWithTrapAfter(int APort, const std::string& ADatagram) {
  int fd = ConnectLoopback(SOCK_DGRAM, APort);
  if (fd < 0) return false;
  // Stamped before the datagram: its latency spans the gateway's work on both.
  TTrapDatagram trap;
  trap.Stamp(NowNs());
  bool ok = send(fd, ADatagram.data(), ADatagram.size(), 0) == ssize_t(ADatagram.size());
  // The stamped trap is sent only if the datagram before it went out whole.
  ok = ok && send(fd, trap.Bytes().data(), trap.Bytes().size(), 0) == ssize_t(trap.Bytes().size());
  close(fd);
  return ok;
}

}  // namespace bench
