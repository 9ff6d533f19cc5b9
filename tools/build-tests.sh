#!/usr/bin/env bash
# Sets up and builds every test with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-tests/ (tools/test.sh and
# tools/stress-tests.sh run them from there).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
tools/setup.sh
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_TESTS=ON >/dev/null
cmake --build build-tests -j "$(nproc)"
