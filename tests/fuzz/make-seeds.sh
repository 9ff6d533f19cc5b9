#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into tests/fuzz/corpus/: control
# frames and commands as clients send them, printings as the SNMP library
# makes them, and SNMP datagrams sent by snmptrap to a UDP socket on loopback
# and captured as they arrived. Run by hand when a seed should be added; the
# build and the tests only read the corpora.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$out" <<'PY'
import os, struct, sys
out = sys.argv[1]

def crc16(data):
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc

def frame(payload):
    head = bytes([0x23, len(payload) & 0xFF, len(payload) >> 8, 0])
    c = crc16(head + payload)
    return head + payload + bytes([c & 0xFF, c >> 8])

def message(mid, body):
    return struct.pack('<HH', mid, len(body)) + body

def write(target, name, data):
    os.makedirs(os.path.join(out, target), exist_ok=True)
    with open(os.path.join(out, target, name), 'wb') as f:
        f.write(data)

commands = {
    'subscribe-community': b'{"cmd": 5, "user": [{"community": "public"}, {"community": "*"}]}',
    'subscribe-v3': b'{"cmd": 5, "user": [{"name": "alice", "mac": "00:11:22:33:44:55", '
                    b'"auth_type": 2, "auth_pass": "authpass1", "priv_type": 2, "priv_pass": "privpass1"}]}',
    'unsubscribe': b'{"cmd": 7, "user": [{"community": "public"}]}',
    'options': b'{"cmd": 9, "options": {"debug": 1}}',
    'get-options': b'{"cmd": 8}',
    'load-mib': b'{"cmd": 10, "mib": [{"path": "mibs/ORVANE-TEST-MIB.txt"}, {"path": "x\\\\y.txt"}]}',
    'vmodule': b'{"cmd": 12, "vmodule": [{"oid": ".1.3.6.1.4.1.40913.7", "name": "ACME", '
               b'"vtrap": [{"oid": ".1.3.6.1.4.1.40913.7.1", "name": "alarm \\"on\\""}]}]}',
    'trap': b'{"cmd": 1, "trap": [{"name": "linkDown", "oid": ".1.3.6.1.6.3.1.1.5.3", '
            b'"src": {"enterprise": ".1.3.6.1.4.1.32473", "ip": "127.0.0.1", "mib": "SNMPv2-MIB", '
            b'"oid": ".1.3.6.1.6.3.1.1.5", "port": 40000}, "value": [{"i": 2, '
            b'"name": "IF-MIB::ifIndex.2", "oid": ".1.3.6.1.2.1.2.2.1.1.2"}, {"i": 1, '
            b'"name": "IF-MIB::ifAdminStatus.2", "oid": ".1.3.6.1.2.1.2.2.1.7.2", "s": "up"}], '
            b'"version": 1}]}',
    'nested': b'{"cmd": 3, "a": [[1, [2, {"b": [true, null, -1.5e3]}]], {}], "s": "\\u00e9\\n"}',
}
for name, body in commands.items():
    write('fuzz_json', name, body)

status = b'{"session_id": "1804289383", "sw_id": 0, "sw_ver": "0.0.0"}'
seed = b'\x01\x00\x00\x00'
write('fuzz_frame', 'status', seed + frame(message(4, status)))
write('fuzz_frame', 'commands', b'\x7f\x13\x00\x00' + b''.join(
    frame(message(3, commands[n])) for n in ('subscribe-community', 'options', 'vmodule')))
write('fuzz_frame', 'log-and-empty', b'\x05\xa0\x00\x00' + frame(message(0, b'Trap#0 sent\x00'))
      + frame(b'') + frame(b'\x03\x00') + frame(message(3, b'{}')[:5]))
bad = bytearray(frame(message(3, commands['get-options'])))
bad[-1] ^= 0x40
write('fuzz_frame', 'bad-crc', seed + frame(message(8, b'{}')) + bytes(bad) + frame(b'after'))
write('fuzz_frame', 'bad-magic', seed + b'\x24' + frame(b'x')[1:])
write('fuzz_frame', 'long', b'\x00\x02\x00\x00' + frame(message(3, b'{"s": "' + b'a' * 3000 + b'"}')))

# Value rules: OID text, "\" + other byte ends it; MIB name likewise; the
# printed value; the cut length in the last two bytes.
values = [
    (b'.1.3.6.1.2.1.2.2.1.1.2', b'IF-MIB', b'INTEGER: 2', b'IF-MIB::ifIndex.2'),
    (b'.1.3.6.1.2.1.2.2.1.7.2', b'IF-MIB', b'INTEGER: up(1)', b'IF-MIB::ifAdminStatus.2'),
    (b'.1.3.6.1.4.1.40913.1.1.7.0', b'ORVANE-TEST-MIB', b'STRING: "say \\"hi\\" \\\\ ok"', b''),
    (b'.1.3.6.1.4.1.40913.1.1.2.0', b'ORVANE-TEST-MIB', b'STRING: hello\tthere \xc3\xa9 \xff', b''),
    (b'.1.3.6.1.4.1.40913.1.1.6.0', b'ORVANE-TEST-MIB', b'OID: IF-MIB::ifIndex', b''),
    (b'.1.3.6.1.4.1.40913.9.1', b'ORVANE-TEST-MIB', b'Timeticks: (123) 0:00:01.23', b''),
    (b'.1.3.6.1.4.1.40913.9.2', b'ORVANE-TEST-MIB', b'Timeticks: (3000000000) 347 days', b''),
    (b'.1.3.6.1.4.1.40913.1.1.7.1', b'ORVANE-TEST-MIB', b'Hex-STRING: 00 1A FF \n41 42', b''),
    (b'.1.3.6.1.4.1.40913.1.1.4.0', b'ORVANE-TEST-MIB', b'IpAddress: 10.1.2.3', b''),
    (b'.1.3.6.1.4.1.40913.1.1.5.0', b'ORVANE-TEST-MIB', b'Counter32: 42', b''),
    (b'.1.3.6.1.4.1.40913.1.1.1.0', b'ORVANE-TEST-MIB', b'INTEGER: -2147483649', b''),
    (b'.1.3.6.1.4.1.40913.1.1.2.0', b'ORVANE-TEST-MIB',
     b'STRING: "\\ud800 \\udc00\\ud800 \\ud83d\\ude00 \\uDAFF^uDFFF"', b''),
]
for i, (o, mib, printed, _) in enumerate(values):
    write('fuzz_value_rules', 'value-%02d' % i, o + b'\\ ' + mib + b'\\ ' + printed + b'\x00\x10')
for i, (o, mib, _, name) in enumerate(v for v in values if v[3]):
    write('fuzz_value_rules', 'name-%02d' % i, o + b'\\ ' + mib + b'\\ ' + name + b'\x00\x08')
PY

# Datagrams: snmptrap towards a UDP socket on loopback, captured as received.
python3 - "$work/port" "$work/dgram" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
s.settimeout(20)
open(sys.argv[1], 'w').write(str(s.getsockname()[1]))
n = 0
while True:
    try:
        data = s.recv(65535)
    except socket.timeout:
        break
    if data == b'done':
        break
    open('%s-%02d' % (sys.argv[2], n), 'wb').write(data)
    n += 1
PY
listener=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
mkdir -p "$work/agent" "$out/fuzz_datagram"

# send NAME OPTIONS -- FIELDS: one trap, stored as corpus/fuzz_datagram/NAME.
send() {
  local name=$1; shift
  local before after
  before=$(ls "$work" | grep -c '^dgram-' || true)
  SNMPCONFPATH="$work/agent" SNMP_PERSISTENT_DIR="$work/agent" MIBS= MIBDIRS="$work/agent" \
    sh -c "snmptrap $1 127.0.0.1:$port $2" >/dev/null 2>&1
  for _ in $(seq 50); do
    after=$(ls "$work" | grep -c '^dgram-' || true)
    [ "$after" -gt "$before" ] && break
    sleep 0.05
  done
  cp "$work/dgram-$(printf %02d "$before")" "$out/fuzz_datagram/$name"
}
v3=(-v 3 -e 0x80009FD105001122334455)
send v1-linkdown "-v 1 -c public" ".1.3.6.1.4.1.32473 192.0.2.7 2 0 '' \
  .1.3.6.1.2.1.2.2.1.1.2 i 2 .1.3.6.1.2.1.2.2.1.7.2 i 1 .1.3.6.1.2.1.2.2.1.8.2 i 2"
send v1-enterprise-values "-v 1 -c public" ".1.3.6.1.4.1.40913.2 192.0.2.7 6 1 '' \
  .1.3.6.1.4.1.40913.1.1.1.0 i 7 .1.3.6.1.4.1.40913.1.1.3.0 i 2 \
  .1.3.6.1.4.1.40913.1.1.2.0 s 'say \"hi\" \\\\ ok' .1.3.6.1.4.1.40913.1.1.7.1 x 001AFF \
  .1.3.6.1.4.1.40913.1.1.6.0 o .1.3.6.1.2.1.2.2.1.1 .1.3.6.1.4.1.40913.1.1.5.0 c 42 \
  .1.3.6.1.4.1.40913.1.1.4.0 a 10.1.2.3 .1.3.6.1.4.1.40913.9.1 t 123 \
  .1.3.6.1.4.1.40913.9.2 u 3000000000"
send v1-unknown-enterprise "-v 1 -c public" ".1.3.6.1.4.1.32473 192.0.2.7 6 1 ''"
send v1-other-community "-v 1 -c other" ".1.3.6.1.4.1.32473 192.0.2.7 3 0 ''"
send v2c-coldstart "-v 2c -c public" "'' .1.3.6.1.6.3.1.1.5.1"
send v3-noauth "${v3[*]} -u fuzznone -l noAuthNoPriv" "'' .1.3.6.1.4.1.40913.1.2.1 \
  .1.3.6.1.4.1.40913.1.1.1.0 i 5 .1.3.6.1.4.1.40913.1.1.2.0 s 'unit one' \
  .1.3.6.1.4.1.40913.1.1.6.0 o .1.3.6.1.4.1.40913.2"
send v3-noauth-linkup "${v3[*]} -u fuzznone -l noAuthNoPriv" "'' .1.3.6.1.6.3.1.1.5.4 \
  .1.3.6.1.2.1.2.2.1.1.3 i 3 .1.3.6.1.2.1.2.2.1.7.3 i 1"
send v3-md5 "${v3[*]} -u fuzzmd5 -l authNoPriv -a MD5 -A fuzzauth1" "'' .1.3.6.1.4.1.40913.1.2.2 \
  .1.3.6.1.4.1.40913.1.1.3.0 i 3"
send v3-sha-aes "${v3[*]} -u fuzzsha -l authPriv -a SHA -A fuzzauth2 -x AES -X fuzzpriv2" \
  "'' .1.3.6.1.6.3.1.1.5.3 .1.3.6.1.2.1.2.2.1.1.2 i 2"
python3 -c "import socket,sys; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b'done', ('127.0.0.1', int(sys.argv[1])))" "$port"
wait "$listener"
ls -l "$out"/*
