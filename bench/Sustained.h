// The highest offered rate a program takes with less than a given loss,
// each point a run of many traps at one paced rate.
#pragma once

#include <functional>

#include "Cases.h"

namespace bench {

struct TSustained {
  long Rate = 0;            // highest rate that passed with the full count; 0 when none did
  TResult AtRate;           // that point's figures
  long FailedRate = 0;      // lowest rate above it that failed with the full count; 0 when none
  double FailedLossPct = -1;
  bool Capped = false;      // passed at the highest rate tried
  int Points = 0;           // full-count points run
};

// A point: ACount traps at ARate per second; AProgress sees every point.
using TRunPoint = std::function<TResult(long ARate, long ACount)>;

// Loss over the point's sent traps, for the client that got fewest.
double WorstLossPct(const TResult& AR);

// Finds the rate. Without AKnownGood, short probes (a tenth of ACount)
// double up from AFirst (or halve down) to bracket it. Full-count points
// then confirm the best probe (stepping down while it fails), go up until
// one fails (from the probe's failure, or by steps of 25 % above
// AKnownGood, a rate that passed with a smaller receive buffer) and narrow
// the bracket to about 15 %.
TSustained FindSustained(const TRunPoint& ARun, long ACount, double AMaxLossPct, long AFirst,
                         long AMax, long AKnownGood = 0);

}  // namespace bench
