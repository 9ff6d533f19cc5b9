#!/usr/bin/env bash
# tools/quiet-peers.sh on unit files below a folder of their own (systemctl
# --root), laid out as Debian's snmptrapd and snmpd packages leave them:
# snmptrapd.socket and snmpd.service enabled. The first run disables both
# with one line; a second run finds nothing to do and says nothing;
# ORV_KEEP_PEER_SERVICES=1 leaves them enabled. Without systemd running, of
# the daemons only the one the init script started (its pid file) is
# stopped, never one that a test or the benchmark runs.
set -uo pipefail
src=$1
command -v systemctl >/dev/null 2>&1 || { echo "skipped: no systemctl"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A root with the three units, the socket and the agent enabled.
lay_out() {
  local r=$1
  mkdir -p "$r/lib/systemd/system" "$r/etc/systemd/system/sockets.target.wants" \
           "$r/etc/systemd/system/multi-user.target.wants"
  printf '[Socket]\nListenDatagram=0.0.0.0:162\n[Install]\nWantedBy=sockets.target\n' \
    >"$r/lib/systemd/system/snmptrapd.socket"
  printf '[Service]\nExecStart=/usr/sbin/snmptrapd -f udp:162\n' >"$r/lib/systemd/system/snmptrapd.service"
  printf '[Service]\nExecStart=/usr/sbin/snmpd -f\n[Install]\nWantedBy=multi-user.target\n' \
    >"$r/lib/systemd/system/snmpd.service"
  ln -s /lib/systemd/system/snmptrapd.socket "$r/etc/systemd/system/sockets.target.wants/"
  ln -s /lib/systemd/system/snmpd.service "$r/etc/systemd/system/multi-user.target.wants/"
}
states() { systemctl --root="$1" is-enabled snmptrapd.socket snmptrapd.service snmpd.service | tr '\n' ' '; }

failed=0
# expect NAME WHAT EXPECTED ACTUAL
expect() {
  if [ "$3" = "$4" ]; then echo "passed $1: $2"; else
    echo "FAILED $1: $2: expected '$3', got '$4'"; failed=$((failed + 1)); fi
}

root=$work/root
lay_out "$root"
out=$(ORV_KEEP_PEER_SERVICES=1 "$src/tools/quiet-peers.sh" --root "$root" 2>&1)
expect Keep "output" "" "$out"
expect Keep "states" "enabled static enabled " "$(states "$root")"

out=$("$src/tools/quiet-peers.sh" --root "$root" 2>&1)
expect FirstRun "output" "setup: disabled snmptrapd.socket snmpd.service: snmptrapd and snmpd are here for the tests and the benchmark only, UDP 161 and 162 stay free for the gateway (ORV_KEEP_PEER_SERVICES=1 keeps them)" "$out"
expect FirstRun "states" "disabled static disabled " "$(states "$root")"
expect FirstRun "links left" "" "$(find "$root/etc" -type l)"

out=$("$src/tools/quiet-peers.sh" --root "$root" 2>&1)
expect SecondRun "output" "" "$out"

# Two snmptrapd on loopback in namespaces of the test's own, /run a fresh
# tmpfs (so no systemd runs there): one named by the init script's pid file.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && [ -x /usr/sbin/snmptrapd ] &&
   [ -x /etc/init.d/snmptrapd ]; then
  out=$(unshare -mn bash -s "$src" "$work" <<'NS' 2>&1
src=$1 work=$2
ip link set lo up
mount -t tmpfs tmpfs /run
trapd() {  # trapd PORT: a daemon of the test's own, its pid on standard output
  mkdir -p "$work/$1"
  SNMP_PERSISTENT_DIR="$work/$1" /usr/sbin/snmptrapd -f -C -Lf /dev/null "udp:127.0.0.1:$1" \
    </dev/null >/dev/null 2>&1 &
  echo $!
}
# A daemon that ended stays a zombie child of this shell until the wait.
alive() { grep -qv '^State:.*Z' <(grep '^State:' "/proc/$1/status" 2>/dev/null); }
ours=$(trapd 19162) service=$(trapd 19163)
echo "$service" >/run/snmptrapd.pid
sleep 0.5
out=$(ORV_KEEP_PEER_SERVICES= "$src/tools/quiet-peers.sh" 2>&1)
echo "output=${out%%:*}"
alive "$ours" && echo "ours=running" || echo "ours=gone"
alive "$service" && echo "service=running" || echo "service=gone"
kill "$ours" "$service" 2>/dev/null
wait
NS
)
  expect NoSystemd "stopped" "output=setup
ours=running
service=gone" "$(grep -E '^(output|ours|service)=' <<<"$out")"
fi
exit $((failed > 0))
