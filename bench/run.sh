#!/usr/bin/env bash
# Builds a release gateway and the trap benchmark in build-bench/ and runs the
# benchmark (needs root: it makes a network namespace of its own and binds
# UDP port 162 there). Arguments go to trapbench; see bench/README.md.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BENCH_BUILD:-$top/build-bench}
"$top/tools/build-tool.sh" bench/run.sh "$build" ORV_BENCH trapbench
out="$build/bench-$(date +%Y%m%d-%H%M%S).md"
"$build/bin/trapbench" "$@" | tee "$out"
echo "Table saved in $out" >&2
