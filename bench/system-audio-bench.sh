#!/usr/bin/env bash
# The system audio integration's figures on a private sound server and a private session bus:
#   apps      one `apps` listing with 20 playing clients (target: median under 30 ms)
#   watcher   the peak watcher's CPU share with those 20 streams (target: under 1 % of a core)
#   media     one `media` listing with 5 fake players (target: median under 20 ms)
# Run from the checkout after building (VINDLE_BUILD_DIR, default build-test):
#   bench/system-audio-bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VINDLE_BUILD_DIR:-build-test}"
bench="$build_dir/bench/vindle-system-audio-bench"
player="$build_dir/tools/vindle-fake-mpris-player"
for tool in "$bench" "$player"; do
  [ -x "$tool" ] || { echo "build $tool first (cmake --build $build_dir)" >&2; exit 1; }
done

work="$(mktemp -d)"
export VINDLE_PULSE_DIR="$work/pulse"
clients=()
cleanup() {
  for pid in "${clients[@]}"; do kill "$pid" 2>/dev/null || true; done
  scripts/pulse-test-server.sh stop
  rm -rf "$work"
}
trap cleanup EXIT
eval "$(scripts/pulse-test-server.sh start)"

for i in $(seq 20); do
  # Each client plays a tone at its own level for as long as the bench runs.
  sox -q -n -t raw -r 48000 -c 2 -e float -b 32 - synth 600 sine $((200 + 10 * i)) vol "0.$((i % 9 + 1))" |
    pacat --playback --raw --format=float32le --rate=48000 --channels=2 &
  clients+=($!)
done
sleep 1

"$bench" apps 100
"$bench" watcher 8  # within the watcher's 10 s linger, so the last listing still hears the peaks

# Five players on a session bus of the bench's own.
dbus-run-session -- bash -c '
  set -e
  pids=()
  for name in vlc spotify rhythmbox mpv audacious; do
    "$0" --name "$name" --log /dev/null --title "A title" --artist "An artist" >/dev/null &
    pids+=($!)
  done
  sleep 0.5
  "$1" media 100
  kill "${pids[@]}"
' "$player" "$bench"
