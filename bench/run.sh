#!/usr/bin/env bash
# Builds a release gateway and the trap benchmark in build-bench/ and runs the
# benchmark (needs root: it makes a network namespace of its own and binds
# UDP port 162 there). Arguments go to trapbench; see bench/README.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BENCH_BUILD:-$top/build-bench}
if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh needs root (a network namespace of its own, UDP port 162)" >&2
  exit 1
fi
"$top/tools/setup.sh" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_SANITIZE=OFF \
      -DORV_TESTS=OFF -DORV_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target orvtrap service-runner mibs trapbench >/dev/null
out="$build/bench-$(date +%Y%m%d-%H%M%S).md"
"$build/bin/trapbench" "$@" | tee "$out"
echo "Table saved in $out" >&2
