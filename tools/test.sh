#!/usr/bin/env bash
# Sets up, builds every test with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs them all under CTest; then builds the fuzz targets with clang and
# runs each on its seeds and for a few seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "tools/test.sh needs root (the setup installs Debian packages; the end-to-end" \
       "tests run the gateway in network namespaces of their own)" >&2
  exit 1
fi
cd "$top"
tools/build-tests.sh
(cd build-tests && ctest --output-on-failure -j "$(nproc)" "$@")
tools/fuzz.sh smoke
