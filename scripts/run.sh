#!/usr/bin/env bash
# Builds the program and starts it. Installs what it needs first.
#   scripts/run.sh [--minimized]
# Without a display it says how to start it under a virtual X server; without a sound server
# it starts a private one with two virtual devices for as long as the program runs.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  scripts/deps.sh virtual-display  # so that the command below works at once
  echo "Auravindle opens a window, but no display is set (neither DISPLAY nor WAYLAND_DISPLAY)." >&2
  echo "Start it under a virtual X server instead:  xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

scripts/deps.sh build run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Only the program: the tests and benches are built by scripts/test.sh.
cmake --build build -j"$(nproc)" --target auravindle

if ! pactl info >/dev/null 2>&1; then
  echo "No sound server is running: starting a private one with two virtual devices." >&2
  export VINDLE_PULSE_DIR="${TMPDIR:-/tmp}/auravindle-run-pulse-$(id -u)"
  trap 'scripts/pulse-test-server.sh stop' EXIT
  eval "$(scripts/pulse-test-server.sh start desk)"
fi

status=0
build/vindle-desktop/auravindle "$@" || status=$?
exit "$status"
