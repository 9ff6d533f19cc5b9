#!/usr/bin/env bash
# tools/quiet-peers.sh on unit files below a folder of their own (systemctl
# --root), laid out as Debian's snmptrapd and snmpd packages leave them:
# snmptrapd.socket and snmpd.service enabled. The first run disables both
# with one line; a second run finds nothing to do and says nothing;
# ORV_KEEP_PEER_SERVICES=1 leaves them enabled.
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
exit $((failed > 0))
