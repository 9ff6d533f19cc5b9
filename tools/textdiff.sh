#!/usr/bin/env bash
# The differential run of decoded texts: builds a release gateway and
# tools/textdiff in build-textdiff/ and runs it (as root: it makes a network
# namespace of its own). Bindings of every SNMP type and its extremes go to
# the gateway with snmptrap and with a BER encoder of its own, over SNMPv1
# and SNMPv3; the table counts what the client got against what was sent.
# Not part of the tests: it reports, it does not judge.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_TEXTDIFF_BUILD:-$top/build-textdiff}
if [ "$(id -u)" -ne 0 ]; then
  echo "tools/textdiff.sh needs root (a network namespace of its own, UDP port 162)" >&2
  exit 1
fi
"$top/tools/setup.sh" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_SANITIZE=OFF \
      -DORV_TESTS=OFF -DORV_TEXTDIFF=ON >/dev/null
cmake --build "$build" -j "${ORV_JOBS:-$(nproc)}" --target orvtrap service-runner mibs textdiff >/dev/null
"$build/bin/textdiff"
