#!/usr/bin/env bash
# Builds everything and runs every test. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VINDLE_BUILD_DIR:-build-test}"
jobs="${VINDLE_JOBS:-$(nproc)}"
# Each step says how long it took, so a slow run shows where.
step_started=$SECONDS
step_done() { echo "== $1: $((SECONDS - step_started)) s"; step_started=$SECONDS; }

scripts/deps.sh build test
# The page tests' browser driver, exactly as locked.
npm ci --prefix ui/tests --no-audit --no-fund --loglevel=error
# Line tables are all a failing test's backtrace needs; full debug information made the build a
# quarter slower.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build "$build_dir" -j"$jobs"
# The engine's unit tests once more under ThreadSanitizer, in a build of their own, after the main
# build: beside the tests, even on the idle scheduling class, it took their cores' caches and
# hyper-threads and the round took a sixth longer; beside the build, the two took longer than one
# after the other (measured).
scripts/tsan-test.sh build
step_done "install and build"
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
step_done "tests on PulseAudio"
# The engine's system tests once more against PipeWire's pulse server, as most desktops run it.
scripts/pulse-test-server.sh stop
server_env="$(scripts/pipewire-test-server.sh start)"
eval "$server_env"
ctest --test-dir "$build_dir" --output-on-failure -L sound-server
scripts/pipewire-test-server.sh stop
step_done "sound-server tests on PipeWire"
# The engine's unit tests again, under ThreadSanitizer.
scripts/tsan-test.sh run
step_done "ThreadSanitizer"
