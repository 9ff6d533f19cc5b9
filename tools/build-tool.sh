#!/usr/bin/env bash
# Builds a release gateway and one measuring program of the project in a
# folder of its own, for the scripts that run them (bench/run.sh,
# tools/textdiff.sh). As root, since those programs need a network namespace.
#   tools/build-tool.sh CALLER BUILD_DIR OPTION TARGET
# CALLER names the calling script in the message when not root; OPTION is the
# CMake switch that adds TARGET to the build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
caller=$1 build=$2 option=$3 target=$4
if [ "$(id -u)" -ne 0 ]; then
  echo "$caller needs root (a network namespace of its own, UDP port 162)" >&2
  exit 1
fi
"$top/tools/setup.sh" >&2
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_SANITIZE=OFF \
      -DORV_TESTS=OFF "-D$option=ON" >/dev/null
cmake --build "$build" -j "${ORV_JOBS:-$(nproc)}" --target orvtrap service-runner mibs "$target" >/dev/null
