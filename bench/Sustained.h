// The highest offered rate a program takes with less than a given loss,
// each point a run of many traps at one paced rate.
#pragma once

#include <functional>
#include <vector>

#include <algorithm>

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

// What a search looks for.
struct TSearch {
  long Count = 100000;       // traps of a full point ...
  long MaxSeconds = 0;       // ... fewer when they would take longer at the rate (0: no cap)
  double MaxLossPct = 0.1;   // the loss a point must stay below
  long First = 1000;         // the first probe's rate
  long Max = 200000;         // the highest rate tried
  long KnownGood = 0;        // a rate that passed with a smaller receive buffer; 0: none
  // The traps of a point of ACount at ARate.
  long CountAt(long ARate, long ACount) const {
    return MaxSeconds > 0 ? std::min(ACount, std::max(1L, ARate * MaxSeconds)) : ACount;
  }
};

// Finds the rate. Without KnownGood, short probes (a tenth of Count)
// double up from First (or halve down) to bracket it. Full-count points
// then confirm the best probe (stepping down while it fails), go up until
// one fails (from the probe's failure, or by steps of 25 % above
// KnownGood) and narrow the bracket to about 15 %.
TSustained FindSustained(const TRunPoint& ARun, const TSearch& ASearch);

// One search for each of ARuns (with ASearches[i]), their points run one at
// a time and in turn: the first program's point, the second's, ..., the
// first's again, so that what the machine does meanwhile falls on each
// alike. A search that is done leaves the round.
std::vector<TSustained> SearchInTurns(const std::vector<TRunPoint>& ARuns,
                                      const std::vector<TSearch>& ASearches);

}  // namespace bench
