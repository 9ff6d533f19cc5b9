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
"$top/tools/build-tool.sh" tools/textdiff.sh "$build" ORV_TEXTDIFF textdiff
"$build/bin/textdiff"
