// The JSON parser's cost per command body: for each shape and size, parses
// the body into a fresh message again and again and prints the time of one
// parse, and that per byte (flat when the cost is linear in the size).
//   parsebench [--sizes 8192,16384,32768,65531] [--seconds 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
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

std::vector<size_t> ParseSizes(const char* AList) {
  std::vector<size_t> sizes;
  std::stringstream in(AList);
  std::string item;
  while (std::getline(in, item, ',')) sizes.push_back(std::strtoul(item.c_str(), nullptr, 10));
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = ParseSizes("8192,16384,32768,65531");
  double seconds = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--sizes")) {
      sizes = ParseSizes(argv[i + 1]);
    } else if (!strcmp(argv[i], "--seconds")) {
      seconds = atof(argv[i + 1]);
    } else {
      fprintf(stderr, "usage: %s [--sizes n,n,...] [--seconds s]\n", argv[0]);
      return 2;
    }
  }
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
