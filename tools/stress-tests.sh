#!/usr/bin/env bash
# Runs the whole CTest suite N times to find tests that fail now and then:
# every second run with every core kept busy (one `yes` per core), each with
# twice as many tests in parallel as there are cores. Prints how often each
# test failed and exits non-zero when any run failed; the logs of failing runs
# stay in the folder it names (STRESS_LOGS, or a new one under /tmp).
#   tools/stress-tests.sh N [ctest arguments...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-}
if ! [[ "$runs" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: tools/stress-tests.sh N [ctest arguments...]   (N runs of the suite)" >&2
  exit 2
fi
shift
if [ "$(id -u)" -ne 0 ]; then
  echo "tools/stress-tests.sh needs root (the end-to-end tests run the gateway in" \
       "network namespaces of their own)" >&2
  exit 1
fi

cd "$top"
tools/build-tests.sh
cores=$(nproc)
logs=${STRESS_LOGS:-$(mktemp -d /tmp/orv-stress.XXXXXX)}
mkdir -p "$logs"
# The tests' temporary folders in a folder of the run's own, out of reach of
# whatever clears /tmp meanwhile.
export TMPDIR="$top/build-tests/stress-tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"

busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  busy=()
}
trap 'stop_busy; rm -rf "$TMPDIR"' EXIT
trap 'exit 130' INT TERM
start_busy() {
  local i
  for ((i = 0; i < cores; i++)); do
    yes >/dev/null &
    busy+=("$!")
  done
}

declare -A failures=()
failed_runs=0
for ((run = 1; run <= runs; run++)); do
  mode=quiet
  if ((run % 2 == 0)); then
    mode=busy
    start_busy
  fi
  log="$logs/run-$run-$mode.log"
  status=0
  (cd build-tests && ctest --output-on-failure -j "$((2 * cores))" "$@") >"$log" 2>&1 || status=$?
  stop_busy
  # CTest lists the failed tests after "The following tests FAILED:" as
  # "<tab><number> - <name> (<why>)".
  failed=$(sed -n '/^The following tests FAILED:/,$p' "$log" |
           sed -n 's/^[[:space:]]*[0-9]\+ - \(.*\) ([^)]*)$/\1/p')
  if [ "$status" -eq 0 ]; then
    rm -f "$log"
    echo "stress: run $run/$runs ($mode): passed"
    continue
  fi
  failed_runs=$((failed_runs + 1))
  [ -n "$failed" ] || failed="(ctest exit status $status, no test named)"
  while IFS= read -r name; do
    failures["$name"]=$(( ${failures["$name"]:-0} + 1 ))
  done <<<"$failed"
  echo "stress: run $run/$runs ($mode): FAILED: $(tr '\n' ' ' <<<"$failed")(log $log)"
done

echo "stress: $failed_runs of $runs runs failed ($(( (runs + 1) / 2 )) quiet, $((runs / 2)) with $cores busy cores, ctest -j $((2 * cores)))"
for name in "${!failures[@]}"; do
  echo "stress:   ${failures[$name]}/$runs  $name"
done | sort -t/ -k1,1nr
if ((failed_runs > 0)); then
  echo "stress: logs of the failing runs in $logs"
  exit 1
fi
rmdir "$logs" 2>/dev/null || true
