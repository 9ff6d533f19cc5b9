#!/usr/bin/env bash
# Stops and disables the services of Debian's snmptrapd and snmpd, which the
# setup installs only for the tests and the benchmark (they run the programs
# themselves): left enabled, snmptrapd.socket takes UDP port 162 from the
# gateway at every boot and snmpd answers on 161. Prints one line when it
# changed anything, nothing otherwise. ORV_KEEP_PEER_SERVICES=1 leaves them
# as they are (a host that runs its own agent).
#
#   tools/quiet-peers.sh [--root DIR]
#
# --root works on the unit files below DIR, as systemctl --root does (no
# service is stopped then).
set -euo pipefail

units=(snmptrapd.socket snmptrapd.service snmpd.service)
daemons=(snmptrapd snmpd)
root=""
case "${1:-}" in
  "") ;;
  --root) root=${2:?--root needs a folder} ;;
  *) echo "usage: tools/quiet-peers.sh [--root DIR]" >&2; exit 2 ;;
esac
[ "${ORV_KEEP_PEER_SERVICES:-}" = 1 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then sudo="sudo"; fi
booted=""  # a host whose service manager is systemd, running
[ -z "$root" ] && [ -d /run/systemd/system ] && booted=1

stopped=() disabled=() failed=()
# run WHAT-LIST UNIT COMMAND...: runs the command, noting UNIT in the list (or
# in failed when the command fails: not root, no sudo).
run() {
  local -n list=$1
  local unit=$2
  shift 2
  if $sudo "$@" >/dev/null 2>&1; then list+=("$unit"); else failed+=("$unit"); fi
}
if command -v systemctl >/dev/null 2>&1; then
  sc=(systemctl ${root:+--root="$root"})
  for u in "${units[@]}"; do
    if [ -n "$booted" ] && systemctl -q is-active "$u"; then run stopped "$u" "${sc[@]}" stop "$u"; fi
  done
  # Offline too (the unit files' links, and the init scripts' through update-rc.d).
  for u in "${units[@]}"; do
    if [ "$("${sc[@]}" is-enabled "$u" 2>/dev/null || true)" = enabled ]; then
      run disabled "$u" "${sc[@]}" disable "$u"
    fi
  done
fi
if [ -z "$root" ] && [ -z "$booted" ]; then
  # Another init system: the init scripts' links and the daemons they started.
  # Only the one named by the script's pid file is stopped: the script's own
  # stop ends every process of the program, the tests' and the benchmark's too.
  for d in "${daemons[@]}"; do
    [ -x "/etc/init.d/$d" ] || continue
    pidfile=/run/$d.pid
    if [ -s "$pidfile" ] && kill -0 "$(cat "$pidfile")" 2>/dev/null; then
      run stopped "$d" start-stop-daemon --stop --quiet --retry=TERM/30/KILL/5 \
        --pidfile "$pidfile" --exec "/usr/sbin/$d"
    fi
    if ! command -v systemctl >/dev/null 2>&1 && ls /etc/rc[2-5].d/S??"$d" >/dev/null 2>&1; then
      run disabled "$d" update-rc.d "$d" disable
    fi
  done
fi

what=""
[ ${#stopped[@]} -gt 0 ] && what="stopped ${stopped[*]}"
[ ${#disabled[@]} -gt 0 ] && what="${what:+$what, }disabled ${disabled[*]}"
if [ -n "$what" ]; then
  echo "setup: $what: snmptrapd and snmpd are here for the tests and the benchmark only," \
       "UDP 161 and 162 stay free for the gateway (ORV_KEEP_PEER_SERVICES=1 keeps them)" >&2
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "setup: could not stop or disable ${failed[*]}, which take UDP 161 and 162: run" \
       "tools/quiet-peers.sh as root" >&2
fi
