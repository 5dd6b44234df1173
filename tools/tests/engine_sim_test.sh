#!/usr/bin/env bash
# vindle-tool engine on the simulation's devices (there are none): the warnings line, status
# lines on time, a clean stop on SIGTERM, and a failed start as one sentence.
#   engine_sim_test.sh path/to/vindle-tool
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export AURAVINDLE_PLATFORM=sim
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

cat > "$work/preset.json" <<'JSON'
{"inputs": ["Mic", null, null, null, null, null, null, null], "sample_rate": 44100,
 "vban_out": [{"to": "127.0.0.1:9", "name": "Out"}]}
JSON
"$tool" engine "$work/preset.json" 50 > "$work/out" 2> "$work/err" &
pid=$!
# Timed from the warnings line on: a loaded machine may take a while to start the tool.
for _ in $(seq 100); do
  [ -s "$work/out" ] && break
  sleep 0.1
done
sleep 0.6
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
[ "$(head -n 1 "$work/out")" = '["Mic was skipped: no such device: Mic."]' ] || fail "warnings: $(head -n 1 "$work/out")"
lines=$(tail -n +2 "$work/out" | grep -c '^{"meters":{"strips":\[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0\],"buses":\[[0-9.,]*\]},"running":true,"rate":44100,"net":\[{"dir":"out","index":0,"name":"Out","state":"live","peer":"127.0.0.1:9",.*"heard":\[\]}$' || true)
[ "$lines" -ge 5 ] || fail "expected a status line every 50 ms, got $lines: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "standard error: $(cat "$work/err")"

echo '{"sample_rate": 200000}' > "$work/bad.json"
status=0
"$tool" engine "$work/bad.json" > "$work/out" 2> "$work/err" || status=$?
[ "$status" -eq 1 ] || fail "a failed start exits with $status"
[ "$(cat "$work/err")" = "sample rate 200000 Hz is out of range (8000 to 192000 Hz)" ] || fail "failure: $(cat "$work/err")"
[ ! -s "$work/out" ] || fail "output after a failed start: $(cat "$work/out")"

[ "$failures" -eq 0 ] && echo "ok"
exit "$failures"
