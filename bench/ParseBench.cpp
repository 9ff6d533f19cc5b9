// The JSON parser's cost per command body: for each shape and size, parses
// the body into a fresh message again and again and prints the time of one
// parse, and that per byte (flat when the cost is linear in the size).
//   parsebench [--seconds 1] [bytes...]     (default sizes 8192 16384 32768 65531)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "JsonShapes.h"
#include "orvctrl/Persist/Persist.h"

namespace {

class TMessage : public orvpersist::TRootObject {
 public:
  TMessage() : TRootObject("TMessage") {}
};

struct TRun {
  double Micros = 0;  // per parse, in the fastest of the rounds
  int Parses = 0;     // in all rounds
  int Result = 0;     // 0 on success, else the error code
};

// Five rounds of parsing AText for a fifth of ASeconds each (at least once);
// the fastest round counts, so that other load on the machine shows less.
TRun Measure(const std::string& AText, double ASeconds) {
  using TClock = std::chrono::steady_clock;
  TRun run;
  for (int round = 0; round < 5; ++round) {
    const TClock::time_point start = TClock::now();
    double elapsed = 0;
    int parses = 0;
    while (parses < 1 || elapsed < ASeconds / 5) {
      TMessage message;
      run.Result = message.ParseFromArray(AText.data(), AText.size()) ? 0 : message.errorno();
      parses++;
      elapsed = std::chrono::duration<double>(TClock::now() - start).count();
    }
    const double micros = elapsed * 1e6 / parses;
    if (round == 0 || micros < run.Micros) run.Micros = micros;
    run.Parses += parses;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1;
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = atof(argv[++i]);
    } else if (argv[i][0] >= '1' && argv[i][0] <= '9') {
      sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    } else {
      fprintf(stderr, "usage: %s [--seconds s] [bytes...]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {8192, 16384, 32768, 65531};
  printf("| shape | bytes | parses | us/parse | ns/byte | result |\n");
  printf("|---|---:|---:|---:|---:|---|\n");
  for (orvtest::TJsonShape shape :
       {orvtest::TJsonShape::Nested, orvtest::TJsonShape::EmptyObjects,
        orvtest::TJsonShape::Members, orvtest::TJsonShape::Flat}) {
    for (size_t size : sizes) {
      const std::string text = orvtest::JsonShape(shape, size);
      TRun run = Measure(text, seconds);
      printf("| %s | %zu | %d | %.1f | %.1f | %s |\n", orvtest::JsonShapeName(shape), text.size(),
             run.Parses, run.Micros, run.Micros * 1000 / text.size(),
             run.Result ? std::to_string(run.Result).c_str() : "ok");
      fflush(stdout);
    }
  }
  return 0;
}
