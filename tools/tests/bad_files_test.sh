#!/usr/bin/env bash
# vindle-tool engine and render given files they cannot use: each is refused at once with one
# short line on standard error and exit status 1, and render leaves no file behind.
#   bad_files_test.sh path/to/vindle-tool
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # the unreadable case runs the tool as another user when we are root
export AURAVINDLE_PLATFORM=sim
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

sox -n -r 48000 -c 2 -b 16 "$work/tone.wav" synth 0.2 sine 440 vol 0.5
echo '{}' > "$work/graph.json"
mkdir "$work/folder"
mkfifo "$work/fifo"
truncate -s 100M "$work/huge.json"
echo '{}' > "$work/unreadable.json"
chmod 000 "$work/unreadable.json"
# A WAV header whose rate field claims 2^31 - 1 Hz.
python3 - "$work/fast.wav" <<'PY'
import struct, sys
data = b"\0" * 400
header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 2**31 - 1, 2**31 - 1, 2, 16)
open(sys.argv[1], "wb").write(header + b"data" + struct.pack("<I", len(data)) + data)
PY

as_other_user=()
[ "$(id -u)" -eq 0 ] && as_other_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# expect description, expected part of the line, command...
expect() {
  local description="$1" expected="$2"
  shift 2
  local status=0
  timeout 10 "$@" > "$work/out.txt" 2> "$work/err.txt" || status=$?
  local lines
  lines=$(wc -l < "$work/err.txt")
  if [ "$status" -ne 1 ]; then
    fail "$description: exit status $status, standard error: $(head -c 300 "$work/err.txt")"
  elif [ "$lines" -ne 1 ] || [ "$(wc -c < "$work/err.txt")" -gt 300 ]; then
    fail "$description: not one short line: $(head -c 300 "$work/err.txt")"
  elif ! grep -qF -- "$expected" "$work/err.txt"; then
    fail "$description: unexpected line: $(cat "$work/err.txt")"
  elif compgen -G "$work/bus*" > /dev/null; then
    fail "$description: left files behind: $(ls "$work"/bus*)"
  else
    echo "ok: $description: $(cat "$work/err.txt")"
  fi
}

for verb in engine render; do
  run() {  # the file under test in the settings file's place
    if [ "$verb" = engine ]; then echo "$tool" engine "$1"; else echo "$tool" render "$1" "$work/tone.wav" "$work/bus"; fi
  }
  expect "$verb, a folder" "cannot read the" $(run "$work/folder")
  expect "$verb, a FIFO" "(not a regular file)" $(run "$work/fifo")
  expect "$verb, /dev/zero" "(not a regular file)" $(run /dev/zero)
  expect "$verb, 100 MB" "(larger than 16 MiB)" $(run "$work/huge.json")
  expect "$verb, a missing file" "(No such file or directory)" $(run "$work/missing.json")
  expect "$verb, an unreadable file" "(Permission denied)" "${as_other_user[@]}" $(run "$work/unreadable.json")
done
expect "engine, a folder says why" "cannot read the preset file $work/folder (Is a directory)" "$tool" engine "$work/folder"

render() { echo "$tool" render "$work/graph.json" "$1" "$work/bus"; }
expect "render, a folder of sound" "cannot read the sound file $work/folder (Is a directory)" $(render "$work/folder")
expect "render, a FIFO of sound" "(not a regular file)" $(render "$work/fifo")
expect "render, /dev/zero of sound" "(not a regular file)" $(render /dev/zero)
expect "render, a rate of 2^31 - 1 Hz" "runs at 2147483647 Hz; the mixer takes at most 768000 Hz" $(render "$work/fast.wav")
# A full disk: a file-size limit of 64 KiB, with SIGXFSZ ignored as the tool does for itself.
expect "render onto a full disk" "cannot write the" bash -c 'ulimit -f 64; exec "$@"' _ $(render "$work/tone.wav")

# Ctrl-C while rendering: the temporary files go, and no finished-looking file appears.
sox -n -r 8000 -c 1 -b 16 "$work/long.wav" synth 600 sine 440
"$tool" render "$work/graph.json" "$work/long.wav" "$work/bus" 2> "$work/err.txt" &
pid=$!
for _ in $(seq 200); do
  compgen -G "$work/bus-B3.wav.*" > /dev/null && break
  sleep 0.01
done
kill -INT "$pid"
status=0
wait "$pid" || status=$?
if [ "$status" -ne 1 ] || compgen -G "$work/bus*" > /dev/null; then
  fail "Ctrl-C: exit status $status, files: $(ls "$work" | grep bus || true), $(cat "$work/err.txt")"
else
  echo "ok: Ctrl-C: $(cat "$work/err.txt")"
fi

# And a good render still writes all eight files.
"$tool" render "$work/graph.json" "$work/tone.wav" "$work/bus"
[ "$(ls "$work"/bus-*.wav | wc -l)" -eq 8 ] || fail "a good render wrote $(ls "$work" | grep -c bus) files"
[ "$(stat -c %a "$work/bus-A1.wav")" = "$(printf '%o' $((0666 & ~$(umask))))" ] || fail "permissions $(stat -c %a "$work/bus-A1.wav")"

[ "$failures" -eq 0 ]
