#include "Sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "Proc.h"

namespace bench {

namespace {

// BER: tag, definite length, contents.
std::string Tlv(unsigned char ATag, const std::string& AContent) {
  std::string out(1, char(ATag));
  size_t n = AContent.size();
  if (n < 0x80) {
    out += char(n);
  } else {
    std::string len;
    for (; n; n >>= 8) len.insert(len.begin(), char(n & 0xFF));
    out += char(0x80 | len.size());
    out += len;
  }
  return out + AContent;
}

std::string Int(unsigned char ATag, long AValue) {
  std::string c;
  unsigned long v = static_cast<unsigned long>(AValue);
  do {
    c.insert(c.begin(), char(v & 0xFF));
    v >>= 8;
  } while (v);
  if (static_cast<unsigned char>(c[0]) & 0x80) c.insert(c.begin(), '\0');
  return Tlv(ATag, c);
}

std::string Oid(const std::vector<unsigned long>& AArcs) {
  std::string c(1, char(AArcs[0] * 40 + AArcs[1]));
  for (size_t i = 2; i < AArcs.size(); ++i) {
    std::string arc;
    unsigned long v = AArcs[i];
    arc.insert(arc.begin(), char(v & 0x7F));
    while (v >>= 7) arc.insert(arc.begin(), char(0x80 | (v & 0x7F)));
    c += arc;
  }
  return Tlv(0x06, c);
}

const char kStampMark[] = "SSSSSSSSSSSSSSSSSSS";  // 19 placeholder digits

}  // namespace

TTrapDatagram::TTrapDatagram(const std::string& ACommunity) {
  std::string binding = Tlv(0x30, Oid({1, 3, 6, 1, 4, 1, 32473, 1, 1, 0}) + Tlv(0x04, kStampMark));
  std::string pdu = Oid({1, 3, 6, 1, 4, 1, 32473}) +
                    Tlv(0x40, std::string("\x7f\x00\x00\x01", 4)) +  // agent-addr
                    Int(0x02, 0) +                                   // generic: coldStart
                    Int(0x02, 0) +                                   // specific
                    Int(0x43, 4242) +                                // time-stamp
                    Tlv(0x30, binding);
  FBytes = Tlv(0x30, Int(0x02, 0) + Tlv(0x04, ACommunity) + Tlv(0xA4, pdu));
  FStampAt = FBytes.find(kStampMark);
  Stamp(0);
}

void TTrapDatagram::Stamp(long long ANowNs) {
  char* p = &FBytes[FStampAt];
  for (int i = StampDigits - 1; i >= 0; --i) {
    p[i] = char('0' + ANowNs % 10);
    ANowNs /= 10;
  }
}

TSendResult SendTraps(int APort, long ACount, long ARate, int ATimeLimitMs) {
  TSendResult r;
  int fd = ConnectLoopback(SOCK_DGRAM, APort);
  if (fd < 0) return r;
  TTrapDatagram trap;
  const long long start = NowNs();
  const long long limit = start + ATimeLimitMs * 1000000LL;
  const double gapNs = ARate > 0 ? 1e9 / double(ARate) : 0;
  for (long i = 0; i < ACount; ++i) {
    long long now = NowNs();
    if (now > limit) break;
    if (ARate > 0) {
      const long long due = start + static_cast<long long>(gapNs * double(i));
      // Sleep while the next send is far off, then spin to its time.
      while (now < due) {
        if (due - now > 200000) {
          timespec ts{0, static_cast<long>(due - now - 100000)};
          nanosleep(&ts, nullptr);
        }
        now = NowNs();
      }
    }
    trap.Stamp(now);
    if (send(fd, trap.Bytes().data(), trap.Bytes().size(), 0) == ssize_t(trap.Bytes().size())) {
      if (r.Sent++ == 0) r.FirstNs = now;
      r.LastNs = now;
    }
  }
  close(fd);
  return r;
}

}  // namespace bench
