#!/usr/bin/env bash
# The discovery scan against 250 answering addresses of one /24, inside two network namespaces
# this script makes (root only). Prints how many were listed and how long `peers` took.
# usage: bench/discovery_namespace_bench.sh path/to/vindle-discover [runs]
set -euo pipefail
tool="$(realpath "$1")"
runs="${2:-5}"
[ "$(id -u)" = 0 ] || { echo "needs root for network namespaces"; exit 77; }

scan="vdb$$-scan" crowd="vdb$$-crowd"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  ip netns del "$scan" 2>/dev/null || true
  ip netns del "$crowd" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$scan"
ip netns add "$crowd"
ip -n "$scan" link add eth0 type veth peer name eth0 netns "$crowd"
ip -n "$scan" addr add 10.78.0.254/24 dev eth0
for ns in "$scan" "$crowd"; do ip -n "$ns" link set eth0 up; ip -n "$ns" link set lo up; done
for k in $(seq 1 250); do echo "address add 10.78.0.$k/24 dev eth0"; done | ip -n "$crowd" -batch -

# One socket hears the broadcast probe; each of 250 others answers from its own address.
cat >"$work/crowd.py" <<'PY'
import json, socket
listen = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listen.bind(("0.0.0.0", 6990))
senders = []
for k in range(1, 251):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((f"10.78.0.{k}", 0))
    senders.append((s, json.dumps({"app": "Auravindle", "name": f"PC {k}", "ip": "", "vban_port": 6980,
                                   "version": "0.1.1"}, separators=(",", ":")).encode()))
print("ready", flush=True)
while True:
    data, sender = listen.recvfrom(64)
    if data == b"AURAVINDLE?1":
        for s, reply in senders:
            s.sendto(reply, sender)
PY
ip netns exec "$crowd" python3 "$work/crowd.py" >"$work/crowd.out" 2>&1 &
pid=$!
for _ in $(seq 200); do grep -q ready "$work/crowd.out" && break; sleep 0.05; done

for run in $(seq "$runs"); do
  start=$(date +%s.%N)
  peers="$(ip netns exec "$scan" "$tool" peers 2>"$work/scan.err")"
  end=$(date +%s.%N)
  count="$(python3 -c 'import json,sys; print(len(json.loads(sys.argv[1])))' "$peers")"
  python3 -c 'import sys; print(f"run {sys.argv[1]}: {sys.argv[2]} peers listed; {sys.argv[5]}; the whole command {float(sys.argv[4]) - float(sys.argv[3]):.3f} s")' \
    "$run" "$count" "$start" "$end" "$(cat "$work/scan.err")"
done
