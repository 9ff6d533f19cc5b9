#!/usr/bin/env bash
# Installs what the gateway needs to build, test and run, and provides the
# standard MIB modules. Safe to run again: installed packages are kept.
# Debian packages come through apt-get (as root, or through sudo); the MIB
# modules through npm from the npm registry (tools/fetch-mibs.sh).
#
#   tools/setup.sh             a host that builds, tests or benchmarks the gateway
#   tools/setup.sh --runtime   a production host: only the shared libraries that
#                              the installed program loads (it gets its MIB
#                              modules with the installed folder)
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

fail() {
  echo "setup: $*" >&2
  exit 1
}

runtime=""
case "${1:-}" in
  "") ;;
  --runtime) runtime=1 ;;
  *) fail "unknown option '$1' (usage: tools/setup.sh [--runtime])" ;;
esac

if [ -n "$runtime" ]; then
  # Names of Debian 12; a name with a "|" is given in the later releases' form too.
  packages=("libsnmp40|libsnmp40t64" "libevent-2.1-7|libevent-2.1-7t64"
            "libevent-pthreads-2.1-7|libevent-pthreads-2.1-7t64" "libssl3|libssl3t64"
            libsystemd0 libstdc++6)
else
  packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libevent-dev
            libsnmp-dev libjsmn-dev libsystemd-dev snmp snmptrapd iproute2
            util-linux clang libclang-rt-dev)
  # npm fetches the MIB modules, unless build/mib-cache holds them already (a
  # copy from another host serves a host without the registry); the machine's
  # own Node.js is used when present.
  command -v npm >/dev/null 2>&1 || [ -d "$top/build/mib-cache" ] || packages+=(nodejs npm)
fi

command -v dpkg-query >/dev/null 2>&1 ||
  fail "dpkg-query not found: this script installs Debian packages (${packages[*]})." \
       "On another system install their equivalents yourself, then run tools/fetch-mibs.sh."

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}
# The first of a package's names that is installed, or that apt knows; the
# first name when neither (apt-get then says what is wrong).
pick() {
  local names
  IFS='|' read -ra names <<<"$1"
  for n in "${names[@]}"; do installed "$n" && { echo "$n"; return; }; done
  for n in "${names[@]}"; do
    apt-cache show --no-all-versions "$n" >/dev/null 2>&1 && { echo "$n"; return; }
  done
  echo "${names[0]}"
}

missing=()
for p in "${packages[@]}"; do
  n=$(pick "$p")
  installed "$n" || missing+=("$n")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null 2>&1 ||
      fail "missing Debian packages: ${missing[*]}. Run this script as root to install them."
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  echo "setup: installing ${missing[*]}" >&2
  $sudo apt-get update -qq ||
    fail "apt-get update failed (above): check the network and the package sources" \
         "(/etc/apt/sources.list*), then run this script again."
  # With fresh package lists, each name in the form this release knows.
  for i in "${!missing[@]}"; do
    for p in "${packages[@]}"; do
      [[ "|$p|" == *"|${missing[$i]}|"* ]] && missing[$i]=$(pick "$p")
    done
  done
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    fail "apt-get could not install ${missing[*]} (above): check the network and the" \
         "package sources, then run this script again."
fi

if [ -n "$runtime" ]; then
  echo "setup: the runtime libraries are installed; copy the installed folder here" \
       "(README.md, \"Running it on a production host\")" >&2
  exit 0
fi
# snmptrapd (and snmpd with it) only for the tests and the benchmark: their
# services must not hold UDP 161 and 162.
"$top/tools/quiet-peers.sh"
"$top/tools/fetch-mibs.sh" "$top/build/bin/mibs"
