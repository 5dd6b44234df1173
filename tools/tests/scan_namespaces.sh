#!/usr/bin/env bash
# LAN discovery between network namespaces of this test's own: three "PCs" on one bridged /24,
# nothing of it reachable from the real network. Needs root (exit 77, skipped, otherwise).
#   a: the scanning copy, which also answers probes itself (its own reply must not be listed)
#   b: another copy of ours, COMPUTERNAME "Studio B"
#   c: a stand-in answering bad, then good, then repeated replies; two addresses on its adapter
# usage: scan_namespaces.sh path/to/vindle-discover
set -euo pipefail
tool="$(realpath "$1")"
[ "$(id -u)" = 0 ] || { echo "needs root for network namespaces: skipped"; exit 77; }
command -v ip >/dev/null || { echo "needs ip (iproute2): skipped"; exit 77; }

tag="vd$$"
lan="$tag-lan" a="$tag-a" b="$tag-b" c="$tag-c"
pids=()
work="$(mktemp -d)"
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for ns in "$a" "$b" "$c" "$lan"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

ip netns add "$lan"
ip -n "$lan" link add br0 type bridge
ip -n "$lan" link set br0 up
n=1
for ns in "$a" "$b" "$c"; do
  ip netns add "$ns"
  ip -n "$lan" link add "v$n" type veth peer name eth0 netns "$ns"
  ip -n "$lan" link set "v$n" master br0 up
  ip -n "$ns" addr add "10.77.0.$n/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
  n=$((n + 1))
done
ip -n "$c" addr add 10.77.0.13/24 dev eth0
in_ns() { local ns="$1"; shift; ip netns exec "$ns" "$@"; }

# Wait until a process prints "ready" on the file it writes to.
start_responder() {
  local ns="$1" name="$2" out
  out="$work/$ns.out"
  # ip execs the tool in the namespace, so $! is the responder itself (the signals below reach it)
  COMPUTERNAME="$name" ip netns exec "$ns" "$tool" respond >"$out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q ready "$out" && return 0; sleep 0.05; done
  cat "$out"; fail "the responder in $ns did not start"
}
start_responder "$a" "Studio A"
start_responder "$b" "Studio B"

# The stand-in: per probe a foreign app, a reply over 1,024 bytes, then a good one, then a
# second one from the same address.
cat >"$work/fake.py" <<'PY'
import json, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 6990))
print("ready", flush=True)
def peer(app, name):
    return json.dumps({"app": app, "name": name, "ip": "1.2.3.4", "vban_port": 6980, "version": "9.9"}).encode()
while True:
    data, sender = s.recvfrom(2048)
    if data != b"AURAVINDLE?1":
        continue
    for reply in (peer("auravindle", "lower"), peer("Auravindle", "x" * 1100), peer("Auravindle", "Fake C"),
                  peer("Auravindle", "Again")):
        s.sendto(reply, sender)
PY
out_c="$work/fake.out"
# ip execs python in the namespace, so $! is the stand-in itself and the clean-up ends it.
ip netns exec "$c" python3 "$work/fake.py" >"$out_c" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q ready "$out_c" && break; sleep 0.05; done

# The reply bytes themselves, as a probe on loopback gets them.
reply="$(in_ns "$b" python3 -c '
import socket
s = socket.socket(2, 2); s.settimeout(1); s.sendto(b"AURAVINDLE?1", ("127.0.0.1", 6990)); print(s.recv(2048).decode())')"
expected='{"app":"Auravindle","name":"Studio B","ip":"","vban_port":6980,"version":"0.1.1"}'
[ "$reply" = "$expected" ] || fail "reply on loopback: $reply"

# Each listed once, in the order their replies came: count the entries and find each one.
listed() { grep -o '"app":' <<<"$1" | wc -l; }
peers="$(in_ns "$a" "$tool" peers)"
echo "peers from a: $peers"
[ "$(listed "$peers")" = 2 ] || fail "peers: $peers"
for want in '{"app":"Auravindle","name":"Studio B","ip":"10.77.0.2","vban_port":6980,"version":"0.1.1"}' \
            '{"app":"Auravindle","name":"Fake C","ip":"10.77.0.3","vban_port":6980,"version":"9.9"}'; do
  grep -qF "$want" <<<"$peers" || fail "peers without $want: $peers"
done

# From the adapter's own address: the same; from an address of no adapter here: the system's error.
bound="$(in_ns "$a" "$tool" peers 10.77.0.1)"
[ "$(listed "$bound")" = 2 ] || fail "peers from 10.77.0.1: $bound"
if error="$(in_ns "$a" "$tool" peers 10.99.0.1 2>&1)"; then fail "a foreign bind address scanned: $error"; fi
[ "$error" = "Cannot assign requested address (os error 99)" ] || fail "foreign bind: $error"

# b switched off: no longer found.
kill -USR1 "${pids[1]}"
sleep 0.1
peers="$(in_ns "$a" "$tool" peers)"
case "$peers" in *"Studio B"*) fail "b still answers while not discoverable: $peers" ;; esac

# An adapter with two addresses is listed twice, under its kind; loopback never. The host's
# NetworkManager knows nothing of the namespace (it might manage an eth0 of its own), so the
# tool gets no system bus.
no_manager=(env DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent)
adapters="$(in_ns "$c" "${no_manager[@]}" "$tool" adapters)"
[ "$adapters" = '[{"name":"Ethernet (eth0)","ip":"10.77.0.3"},{"name":"Ethernet (eth0)","ip":"10.77.0.13"}]' ] ||
  fail "adapters: $adapters"
# A down adapter is not listed.
ip -n "$c" link set eth0 down
[ "$(in_ns "$c" "${no_manager[@]}" "$tool" adapters)" = '[]' ] || fail "a down adapter is listed"
echo "discovery between namespaces: all checks passed"
