#!/usr/bin/env bash
# Sets up, builds and starts the gateway in the foreground under the service runner.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "tools/run.sh needs root (UDP port 162; the setup installs Debian packages)" >&2
  exit 1
fi
cd "$top"
tools/setup.sh
cmake -S . -B build -DORV_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
echo "Log file: $top/build/bin/orvtrap.log (Ctrl-C stops the gateway)"
exec "$top/build/bin/service-runner" "$top/build/bin/orvtrap"
