#include "Sustained.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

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

TSustained FindSustained(const TRunPoint& ARun, const TSearch& ASearch) {
  TSustained s;
  const long AMax = ASearch.Max;
  // A point of ACount at ARate: every trap sent, at the pace asked, and less
  // loss than allowed.
  auto point = [&](long ARate, long ACount) {
    const long count = ASearch.CountAt(ARate, ACount);
    const TResult r = ARun(ARate, count);
    const bool passed = r.Sent == count && r.SendRate >= 0.97 * double(ARate) &&
                        WorstLossPct(r) < ASearch.MaxLossPct;
    return std::make_pair(passed, r);
  };
  long pass = 0, fail = 0;
  if (ASearch.KnownGood > 0) {
    pass = ASearch.KnownGood;
  } else {
    const long probe = std::max(ASearch.Count / 10, 5000L);
    long r = ASearch.First;
    if (point(r, probe).first) {
      pass = r;
      while (!fail && r * 2 <= AMax) {
        r *= 2;
        (point(r, probe).first ? pass : fail) = r;
      }
    } else {
      fail = r;
      while (!pass && r / 2 >= kMinRate) {
        r /= 2;
        (point(r, probe).first ? pass : fail) = r;
      }
    }
  }
  // A full-count point; keeps the best pass and the lowest failure.
  auto full = [&](long ARate) {
    const auto [passed, r] = point(ARate, ASearch.Count);
    ++s.Points;
    if (passed) {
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

std::vector<TSustained> SearchInTurns(const std::vector<TRunPoint>& ARuns,
                                      const std::vector<TSearch>& ASearches) {
  const size_t n = ARuns.size();
  std::vector<TSustained> found(n);
  std::mutex lock;
  std::condition_variable turned;
  size_t turn = 0;
  std::vector<bool> done(n, false);
  // The next search after AFrom that is not done (AFrom itself when it is the last).
  auto passOn = [&](size_t AFrom) {
    for (size_t k = 1; k <= n; ++k)
      if (!done[(AFrom + k) % n]) {
        turn = (AFrom + k) % n;
        break;
      }
    turned.notify_all();
  };
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      found[i] = FindSustained(
          [&, i](long ARate, long ACount) {
            std::unique_lock<std::mutex> guard(lock);
            turned.wait(guard, [&] { return turn == i; });
            guard.unlock();
            const TResult r = ARuns[i](ARate, ACount);
            guard.lock();
            passOn(i);
            return r;
          },
          ASearches[i]);
      std::lock_guard<std::mutex> guard(lock);
      done[i] = true;
      if (turn == i) passOn(i);
    });
  for (std::thread& t : threads) t.join();
  return found;
}

}  // namespace bench
