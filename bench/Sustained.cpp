#include "Sustained.h"

#include <algorithm>
#include <cmath>

namespace bench {

namespace {

const long kMinRate = 100;
const double kStepDown = 0.7, kStepUp = 1.25, kCloseEnough = 1.15;
const int kMaxNarrowing = 4;

// A rate rounded to two significant digits, so the table reads well.
long Round2(double ARate) {
  double scale = 1;
  while (ARate / scale >= 100) scale *= 10;
  return std::max(kMinRate, long(std::lround(ARate / scale) * scale));
}

}  // namespace

double WorstLossPct(const TResult& AR) {
  return AR.Sent > 0 ? 100.0 * double(AR.Sent - AR.MinDelivered) / double(AR.Sent) : 100;
}

TSustained FindSustained(const TRunPoint& ARun, long ACount, double AMaxLossPct, long AFirst,
                         long AMax, long AKnownGood) {
  TSustained s;
  // Every trap of the point sent, at the pace asked, and less loss than allowed.
  auto passes = [&](const TResult& r, long ARate, long ACountAsked) {
    return r.Sent == ACountAsked && r.SendRate >= 0.97 * double(ARate) &&
           WorstLossPct(r) < AMaxLossPct;
  };
  long pass = 0, fail = 0;
  if (AKnownGood > 0) {
    pass = AKnownGood;
  } else {
    const long probe = std::max(ACount / 10, 5000L);
    long r = AFirst;
    if (passes(ARun(r, probe), r, probe)) {
      pass = r;
      while (!fail && r * 2 <= AMax) {
        r *= 2;
        (passes(ARun(r, probe), r, probe) ? pass : fail) = r;
      }
    } else {
      fail = r;
      while (!pass && r / 2 >= kMinRate) {
        r /= 2;
        (passes(ARun(r, probe), r, probe) ? pass : fail) = r;
      }
    }
  }
  // A full-count point; keeps the best pass and the lowest failure.
  auto full = [&](long ARate) {
    TResult r = ARun(ARate, ACount);
    ++s.Points;
    if (passes(r, ARate, ACount)) {
      s.Rate = ARate;
      s.AtRate = r;
      return true;
    }
    if (!s.FailedRate || ARate < s.FailedRate) {
      s.FailedRate = ARate;
      s.FailedLossPct = WorstLossPct(r);
    }
    return false;
  };
  // The best probe with the full count, lower while it fails.
  while (pass >= kMinRate && !full(pass)) {
    const long lower = Round2(double(pass) * kStepDown);
    pass = lower < pass ? lower : 0;
  }
  if (!s.Rate) return s;
  // Higher until a full-count point fails: first the rate a probe failed
  // at, then a step at a time.
  for (long next = fail ? fail : Round2(double(s.Rate) * kStepUp);
       !s.FailedRate && s.Rate < AMax; next = Round2(double(s.Rate) * kStepUp))
    full(std::min(AMax, std::max(next, s.Rate + 1)));
  // Narrow the bracket between the best pass and the lowest failure.
  for (int i = 0; i < kMaxNarrowing && s.FailedRate &&
                  double(s.FailedRate) > kCloseEnough * double(s.Rate);
       ++i) {
    const long mid = Round2(std::sqrt(double(s.Rate) * double(s.FailedRate)));
    if (mid <= s.Rate || mid >= s.FailedRate) break;
    full(mid);
  }
  s.Capped = !s.FailedRate && s.Rate >= AMax;
  return s;
}

}  // namespace bench
