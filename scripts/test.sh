#!/usr/bin/env bash
# Builds everything and runs every test. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VINDLE_BUILD_DIR:-build-test}"
jobs="${VINDLE_JOBS:-$(nproc)}"

scripts/deps.sh build test
# The page tests' browser driver, exactly as locked.
npm ci --prefix ui/tests --no-audit --no-fund --loglevel=error
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON
cmake --build "$build_dir" -j"$jobs"
# Every test carries one of the labels the README names, so that -L picks out the whole suite.
all_tests="$(ctest --test-dir "$build_dir" -N | sed -n 's/^Total Tests: //p')"
labelled="$(ctest --test-dir "$build_dir" -N -L '^(unit|page|system|sound-server)$' | sed -n 's/^Total Tests: //p')"
if [ "$all_tests" != "$labelled" ]; then
  echo "Only $labelled of $all_tests tests carry a label (unit, page, system or sound-server):" >&2
  ctest --test-dir "$build_dir" -N -LE '^(unit|page|system|sound-server)$' >&2
  exit 1
fi
# The system tests play and record through a private sound server.
trap 'scripts/pulse-test-server.sh stop; scripts/pipewire-test-server.sh stop' EXIT
server_env="$(scripts/pulse-test-server.sh start)"  # a failed start stops the run here
eval "$server_env"
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs"
# The engine's system tests once more against PipeWire's pulse server, as most desktops run it.
scripts/pulse-test-server.sh stop
server_env="$(scripts/pipewire-test-server.sh start)"
eval "$server_env"
ctest --test-dir "$build_dir" --output-on-failure -L sound-server
scripts/pipewire-test-server.sh stop
# The engine's unit tests again, under ThreadSanitizer.
scripts/tsan-test.sh
