#!/usr/bin/env bash
# vindle-tool render from the outside: tones made and measured with sox.
#   render_test.sh path/to/vindle-tool
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

check() {  # description, actual, expected, tolerance
  if awk -v a="$2" -v e="$3" -v t="$4" 'BEGIN { d = a - e; if (d < 0) d = -d; exit !(d <= t) }'; then
    echo "ok: $1 ($2)"
  else
    echo "FAILED: $1: got $2, expected $3 +- $4"
    failures=$((failures + 1))
  fi
}
# sox warns about the short format chunk of float WAV files; the warnings say nothing here.
peak() { sox "$1" -n stat 2>&1 | awk '/^Maximum amplitude/ { print $3 }'; }
rms() { sox "$1" -n stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }

# Half a second of a 1 kHz tone at amplitude 0.5, stereo, 48 kHz, as 32-bit float.
sox -n -r 48000 -c 2 -b 32 -e floating-point "$work/tone.wav" synth 0.5 sine 1000 vol 0.5
# In 1 feeds A1 at fader 0.5 and A3 at fader 0.5 through a -18 dB limiter; In 1 also feeds B3,
# which is muted; A2 gets nothing.
cat > "$work/graph.json" <<'JSON'
{"strips": [
  {"gain": 0.5, "routes": [true, false, true, false, false, false, false, true]},
  {}, {}, {}, {}, {}, {}, {}],
 "buses": [{}, {}, {"limiter": {"enabled": true, "ceiling_db": -18}}, {}, {}, {},
           {}, {"mute": true}]}
JSON

"$tool" render "$work/graph.json" "$work/tone.wav" "$work/out"
for bus in A1 A2 A3 A4 A5 B1 B2 B3; do
  [ -f "$work/out-$bus.wav" ] || { echo "FAILED: no file for bus $bus"; failures=$((failures + 1)); }
done
check "A1 carries the tone at the fader's level" "$(peak "$work/out-A1.wav")" 0.25 0.002
check "A1 RMS of a sine" "$(rms "$work/out-A1.wav")" 0.1768 0.002
check "A2 is silent" "$(peak "$work/out-A2.wav")" 0 0
check "A3 is held at the limiter's ceiling" "$(peak "$work/out-A3.wav")" 0.1259 0.001
check "B3 is muted" "$(peak "$work/out-B3.wav")" 0 0
check "the output is as long as the input" "$(soxi -s "$work/out-A1.wav" 2>/dev/null)" 24000 0
check "the output keeps the input's rate" "$(soxi -r "$work/out-A1.wav" 2>/dev/null)" 48000 0

# A mono file at 44.1 kHz feeds both sides of In 1.
sox -n -r 44100 -c 1 -b 16 "$work/mono.wav" synth 0.2 sine 440 vol 0.8
cat > "$work/mono.json" <<'JSON'
{"strips": [{"routes": [true, false, false, false, false, false, false, false], "position": {"x": 1, "y": 0}},
            {}, {}, {}, {}, {}, {}, {}]}
JSON
"$tool" render "$work/mono.json" "$work/mono.wav" "$work/mono"
sox -V1 "$work/mono-A1.wav" "$work/mono-right.wav" remix 2
check "a mono file reaches the right side of In 1" "$(peak "$work/mono-right.wav")" 0.8 0.002
check "the rate follows the input" "$(soxi -r "$work/mono-A1.wav" 2>/dev/null)" 44100 0

# Bad input: one sentence and a failing exit code.
expect_refusal() {  # description, expected sentence part, render arguments...
  local description="$1" expected="$2"
  shift 2
  if "$tool" render "$@" 2> "$work/err.txt"; then
    echo "FAILED: $description was accepted"; failures=$((failures + 1))
  elif ! grep -qF "$expected" "$work/err.txt"; then
    echo "FAILED: $description: unexpected message: $(cat "$work/err.txt")"; failures=$((failures + 1))
  else
    echo "ok: $description is refused"
  fi
}
echo '{"strips": 5}' > "$work/bad.json"
expect_refusal "a bad graph" "invalid type: integer \`5\`, expected an array of length 8" \
  "$work/bad.json" "$work/tone.wav" "$work/bad"
expect_refusal "a missing sound file" "cannot read the sound file" "$work/graph.json" "$work/missing.wav" "$work/bad"
sox -n -r 8000 -c 17 "$work/wide.wav" synth 0.01 sine 100
expect_refusal "a file of 17 channels" "has 17 channels; the eight strips take 1 to 16" \
  "$work/graph.json" "$work/wide.wav" "$work/bad"

[ "$failures" -eq 0 ]
