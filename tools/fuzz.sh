#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz/ and runs each for the
# given time (default 600 s), all at once, each on a copy of its seed corpus
# in a temporary folder. Prints each target's executions and whether it found
# anything; a finding is kept as build-fuzz/findings/<target>-crash-... and
# makes the script fail.
#   tools/fuzz.sh [seconds] [target...]
#   tools/fuzz.sh smoke      every seed and a few seconds per target, as CTest
#                            tests of the fuzz build (what CI runs)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=$top/build-fuzz

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_FUZZ=ON -DORV_SANITIZE=ON -DORV_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz
if [ "$seconds" = smoke ]; then
  exec ctest --test-dir "$build" -L fuzz --output-on-failure -j "$(nproc)"
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for d in "$top"/tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/findings"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp -r "$top/tests/fuzz/corpus/$t/." "$work/$t/"
  ( cd "$work" && exec "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "$work/$t" \
      >"$work/$t.log" 2>&1 ) &
done
wait || true

status=0
printf '%-18s %14s %8s  %s\n' target executions corpus result
for t in "${targets[@]}"; do
  log=$work/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work/$t" -type f | wc -l)
  if grep -qE '^(==[0-9]+==ERROR|SUMMARY: |.*check failed)|Test unit written to|ALARM: working on the last Unit' "$log"; then
    result="FOUND: $(grep -m1 -oE 'Test unit written to .*' "$log" || echo 'see the log')"
    cp "$log" "$build/findings/$t.log"
    status=1
  else
    result="nothing found"
  fi
  printf '%-18s %14s %8s  %s\n' "$t" "${runs:-?}" "$corpus" "$result"
done
exit $status
