/*
 * Turns each benchmark row's repetitions into Markdown tables on standard output and a progress
 * line on standard error. Each column is reduced over a row's runs by Over, which maps every
 * result to one figure and hands the list to Spread for median, minimum and maximum. Negative
 * figures mean "does not apply": Spread drops them, and Num prints any negative result as "-", so
 * a figure absent from every run shows as a dash. Most columns show the median; peak memory,
 * closed clients and reader share show the maximum over runs.
 */
#include "Report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace bench {

namespace {

// Any negative value prints as "-", which is how Spread's -1 for "no figures" reaches the table;
// Num(3.14159, 2) gives "3.14".
std::string Num(double AValue, int ADecimals) {
  if (AValue < 0) return "-";
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", ADecimals, AValue);
  return buf;
}

// "median (min-max)"; the median alone when the range is one value.
std::string SpreadText(const TSpread& AS, int ADecimals) {
  const std::string median = Num(AS.Median, ADecimals);
  // Min and max are compared as printed, so 10.01 and 10.04 at one decimal both read "10.0" and
  // only the median is shown; a median of -1 means no run had the figure.
  if (AS.Median < 0 || Num(AS.Min, ADecimals) == Num(AS.Max, ADecimals)) return median;
  return median + " (" + Num(AS.Min, ADecimals) + "-" + Num(AS.Max, ADecimals) + ")";
}

// Callers write Over<R> explicitly because a lambda does not deduce the std::function parameter's
// T.
template <typename T>
TSpread Over(const std::vector<T>& ARuns, const std::function<double(const T&)>& AFigure) {
  std::vector<double> values;
  for (const T& r : ARuns) values.push_back(AFigure(r));
  return Spread(values);
}

// A rate of 0 or less stands for sending flat out.
std::string RateText(long ARate) { return ARate > 0 ? std::to_string(ARate) : "max"; }

// BufText(0, 212992) gives "default (212992)"; an unknown kernel size (-1) prints as "?".
std::string BufText(long AAsked, long AKernel) {
  const std::string kernel = AKernel > 0 ? std::to_string(AKernel) : "?";
  return (AAsked > 0 ? std::to_string(AAsked) : "default") + " (" + kernel + ")";
}

}  // namespace

// Taken by value so sorting leaves the caller's list alone; {3, -1, 1, 2} drops -1 and has median
// 2, and {1, 2, 3, 4} has median 2.5.
TSpread Spread(std::vector<double> AValues) {
  AValues.erase(std::remove_if(AValues.begin(), AValues.end(), [](double v) { return v < 0; }),
                AValues.end());
  TSpread s;
  if (AValues.empty()) return s;
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  s.Median = n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
  s.Min = AValues.front();
  s.Max = AValues.back();
  return s;
}

void PrintFixed(const std::vector<TFixedRow>& ARows, const char* ALoad) {
  printf("| program | %s | rate/s | runs | sent/s | dlv avg | loss %% | p50 ms | p99 ms | "
         "CPU us/trap | vs snmptrapd | peak MiB | logs/trap | closed | reader %% |\n", ALoad);
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  using R = TResult;
  auto cpu = [](const R& r) { return r.CpuUsPerTrap; };
  // The ratio stays "-" for the snmptrapd rows themselves and where no matching reference exists
  // or either median is missing; when several reference rows match, the last one wins.
  for (const TFixedRow& row : ARows) {
    const TSpread us = Over<R>(row.Runs, cpu);
    std::string ratio = "-";
    for (const TFixedRow& ref : ARows)
      if (row.Who != "snmptrapd" && ref.Who == "snmptrapd" && ref.Rate == row.Rate &&
          (ref.Load == row.Load || ref.Load == "-")) {
        const double theirs = Over<R>(ref.Runs, cpu).Median;
        // A median of 12 us against 30 us prints "0.40".
        if (theirs > 0 && us.Median > 0) ratio = Num(us.Median / theirs, 2);
      }
    printf("| %s | %s | %s | %zu | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
           row.Who.c_str(), row.Load.c_str(), RateText(row.Rate).c_str(), row.Runs.size(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.SendRate; }).Median, 0).c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.AvgDelivered; }).Median, 1).c_str(),
           SpreadText(Over<R>(row.Runs, [](const R& r) { return r.LossPct; }), 2).c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.P50Ms; }).Median, 2).c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.P99Ms; }).Median, 2).c_str(),
           SpreadText(us, 0).c_str(), ratio.c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.PeakMiB; }).Max, 1).c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.LogsPerTrap; }).Median, 1).c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return double(r.ClientsClosed); }).Max, 0).c_str(),
           Num(Over<R>(row.Runs, [](const R& r) { return r.ReaderPct; }).Max, 0).c_str());
  }
  fflush(stdout);
}

void PrintSustained(const std::vector<TSustainedRow>& ARows, const char* ALoad) {
  printf("| program | %s | receive buffer asked (kernel) | runs | sustained rate/s | loss %% | "
         "p50 ms | p99 ms | CPU us/trap | failed at rate/s | points |\n", ALoad);
  printf("|---|--:|---|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  using S = TSustained;
  for (const TSustainedRow& row : ARows) {
    // Figures at the rate found; a repetition that found none gives none.
    auto at = [&](const std::function<double(const TResult&)>& AFigure) {
      // A run that found no rate gives -1 for every figure, so Spread leaves it out rather than
      // counting an empty AtRate.
      return Over<S>(row.Runs, [&](const S& s) { return s.Rate > 0 ? AFigure(s.AtRate) : -1; });
    };
    // The rate column is marked ">= " when any run was capped, and points are summed over all
    // runs.
    bool capped = false;
    int points = 0;
    for (const S& s : row.Runs) {
      capped = capped || s.Capped;
      points += s.Points;
    }
    printf("| %s | %s | %s | %zu | %s%s | %s | %s | %s | %s | %s | %d |\n", row.Who.c_str(),
           row.Load.c_str(), BufText(row.RecvBufAsked, row.RecvBuf).c_str(), row.Runs.size(),
           capped ? ">= " : "",
           SpreadText(Over<S>(row.Runs, [](const S& s) { return s.Rate > 0 ? double(s.Rate) : -1; }), 0).c_str(),
           Num(at(WorstLossPct).Median, 3).c_str(),
           Num(at([](const TResult& r) { return r.P50Ms; }).Median, 2).c_str(),
           Num(at([](const TResult& r) { return r.P99Ms; }).Median, 2).c_str(),
           SpreadText(at([](const TResult& r) { return r.CpuUsPerTrap; }), 0).c_str(),
           Num(Over<S>(row.Runs, [](const S& s) { return s.FailedRate ? double(s.FailedRate) : -1; }).Median, 0).c_str(),
           points);
  }
  fflush(stdout);
}

// One line per crafted datagram, as produced by WorstDatagrams and measured elsewhere; negative
// timings print as "-".
void PrintWorst(const std::vector<TWorstResult>& AResults) {
  printf("| datagram | bytes | bindings | sent | cut | too large | next trap delivered | "
         "CPU ms/datagram | p50 ms | max ms |\n");
  printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const TWorstResult& r : AResults)
    printf("| %s | %zu | %d | %ld | %ld | %ld | %ld | %s | %s | %s |\n", r.Name.c_str(), r.Bytes,
           r.Bindings, r.Sent, r.Cut, r.TooLarge, r.Delivered, Num(r.CpuMsPerDatagram, 2).c_str(),
           Num(r.P50Ms, 2).c_str(), Num(r.MaxMs, 2).c_str());
  fflush(stdout);
}

// Unlike the tables this prints one run's own figures, not medians.
void Progress(const TResult& AR) {
  fprintf(stderr, "  %s clients=%d rate=%s: sent %ld, delivered avg %.1f (loss %.1f%%), %.0f/s, %.0f us/trap\n",
          AR.Who.c_str(), AR.Clients, RateText(AR.Rate).c_str(), AR.Sent, AR.AvgDelivered,
          AR.LossPct, AR.DeliveredPerSec, AR.CpuUsPerTrap);
}

}  // namespace bench
