// The benchmark's tables: each point or search repeated, each row the
// median of its repetitions with their range.
#pragma once

#include <string>
#include <vector>

#include "Cases.h"
#include "Sustained.h"

namespace bench {

// A figure over the repetitions; negative values (figures that do not
// apply) are left out, and none left gives -1 throughout.
struct TSpread {
  double Median = -1, Min = -1, Max = -1;
};
TSpread Spread(std::vector<double> AValues);

// The repetitions of one fixed-rate case.
struct TFixedRow {
  std::string Who;
  std::string Load;  // clients or users, "-" where it does not apply
  long Rate = 0;
  std::vector<TResult> Runs;
};

// The repetitions of one sustained search.
struct TSustainedRow {
  std::string Who;
  std::string Load;
  long RecvBufAsked = 0;
  long RecvBuf = -1;  // as the kernel sized it
  std::vector<TSustained> Runs;
};

// ALoad heads the load column ("clients", "users"). "vs snmptrapd" is the
// median CPU per trap over that of the row of "snmptrapd" at the same rate
// and load (or at load "-").
void PrintFixed(const std::vector<TFixedRow>& ARows, const char* ALoad);
void PrintSustained(const std::vector<TSustainedRow>& ARows, const char* ALoad);
void PrintWorst(const std::vector<TWorstResult>& AResults);

// A case's line of progress on standard error.
void Progress(const TResult& AR);

}  // namespace bench
