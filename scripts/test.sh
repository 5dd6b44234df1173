#!/usr/bin/env bash
# Builds everything and runs every test. Installs what it needs first.
#   scripts/test.sh          all of it
#   scripts/test.sh build    only installs and builds what the tests run (not the sanitizer build
#                            nor the benchmarks)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${VINDLE_BUILD_DIR:-build-test}"
jobs="${VINDLE_JOBS:-$(nproc)}"
# Each step says how long it took and the highest one-minute load average the machine reached
# meanwhile, so a slow run shows where, and a run that made the machine busier than its cores shows.
step_started=$SECONDS
load_peak="$(mktemp)"
echo 0 >"$load_peak"
(
  while sleep 5; do
    awk -v peak="$(cat "$load_peak" 2>/dev/null || echo 0)" '$1 > peak { print $1 }' /proc/loadavg >"$load_peak.new" &&
      [ -s "$load_peak.new" ] && mv "$load_peak.new" "$load_peak"
  done 2>/dev/null
) &
load_sampler=$!
trap 'kill $load_sampler 2>/dev/null; rm -f "$load_peak" "$load_peak.new"' EXIT
step_done() {
  echo "== $1: $((SECONDS - step_started)) s, load average up to $(cat "$load_peak") on $(nproc) cores"
  echo 0 >"$load_peak"
  step_started=$SECONDS
}

scripts/deps.sh build test fuzz
# The page tests' browser driver, exactly as locked.
npm ci --prefix ui/tests --no-audit --no-fund --loglevel=error
# Line tables are all a failing test's backtrace needs; full debug information made the build a
# quarter slower. A build from scratch compiles the files of each larger target in batches.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVINDLE_UNITY=ON
cmake --build "$build_dir" -j"$jobs"
[ "${1:-}" = build ] && exit 0
step_done "install and build"
# Every test carries one of the labels the README names, so that -L picks out the whole suite.
all_tests="$(ctest --test-dir "$build_dir" -N | sed -n 's/^Total Tests: //p')"
labelled="$(ctest --test-dir "$build_dir" -N -L '^(unit|page|system|sound-server)$' | sed -n 's/^Total Tests: //p')"
if [ "$all_tests" != "$labelled" ]; then
  echo "Only $labelled of $all_tests tests carry a label (unit, page, system or sound-server):" >&2
  ctest --test-dir "$build_dir" -N -LE '^(unit|page|system|sound-server)$' >&2
  exit 1
fi
# A step that runs beside the tests: on the idle scheduling class, so that it takes only the cores
# they leave, and in a session of its own, so that a failed run stops the whole of it.
beside=""
beside_log="$(mktemp)"
start_beside() { setsid --wait chrt --idle 0 "$@" >"$beside_log" 2>&1 & beside=$!; }
finish_beside() {
  local job="$beside"
  beside=""
  if ! wait "$job"; then
    cat "$beside_log" >&2
    echo "$1 failed." >&2
    exit 1
  fi
}
stop_all() {
  kill "$load_sampler" 2>/dev/null || true
  rm -f "$load_peak" "$load_peak.new"
  if [ -n "$beside" ]; then kill -- "-$beside" 2>/dev/null || true; fi
  rm -f "$beside_log"
  scripts/pulse-test-server.sh stop
  scripts/pipewire-test-server.sh stop
}
trap stop_all EXIT
# The system tests play and record through a private sound server.
server_env="$(scripts/pulse-test-server.sh start)"  # a failed start stops the run here
eval "$server_env"
# At most this many browsers draw at once: the page files in headless Chromium and the window tests
# in WebKitGTK (test resource "browsers"). A page file keeps about two cores busy, in bursts of a
# dozen threads: three at once kept the load average at 13 to 15 on 8 cores while they ran, two
# keep it under one and a half times the cores, for a round a tenth longer (measured).
browsers=$((jobs / 4))
[ "$browsers" -ge 1 ] || browsers=1
# ctest reads a relative path from inside the build folder.
resource_spec="$(cd "$build_dir" && pwd)/test-resources.json"
printf '{"version": {"major": 1, "minor": 0}, "local": [{"browsers": [{"id": "all", "slots": %d}]}]}\n' \
  "$browsers" >"$resource_spec"
# One slot in eight is left to what the tests start beside them (sound servers, browsers' bursts
# of threads) and to the machine: on 8 cores, three rounds on 7 slots took 472-510 s against
# 504-521 s on 8, one after the other, with a tenth fewer CPU-seconds and the load average up to
# 10.3-12.6 instead of 12.8-14.9 (measured). On fewer than 8 cores every core is a slot.
test_slots=$((jobs - jobs / 8))
ctest --test-dir "$build_dir" --output-on-failure -j"$test_slots" --resource-spec-file "$resource_spec"
step_done "tests on PulseAudio"
# The engine's system tests once more against PipeWire's pulse server, as most desktops run it;
# they run one at a time and mostly wait for the sound they play. Beside them: the engine's unit
# tests once more under ThreadSanitizer, in a build of their own, and the benchmarks (run by hand,
# by no test), built meanwhile: in the main build they took a tenth of its time. Built after the
# main build instead, the sanitizer's build held up the first round by half a minute; beside the
# first round, even on the idle scheduling class and half the cores, it made the round a sixth
# longer; beside the main build, the two took longer than one after the other (measured). Then,
# still beside, every fuzz target, built by clang in a folder of its own, on its seeds and
# regressions and a short fixed number of inputs of its own making (the long runs are by hand:
# scripts/fuzz.sh run).
scripts/pulse-test-server.sh stop
server_env="$(scripts/pipewire-test-server.sh start)"
eval "$server_env"
start_beside bash -c 'scripts/tsan-test.sh build || { echo "The ThreadSanitizer build failed."; exit 1; }
  cmake --build "$0" -j"$1" --target vindle-benches -- --quiet & benches=$!
  scripts/tsan-test.sh run; tsan=$?
  scripts/fuzz.sh build "$1" && scripts/fuzz.sh check || { echo "A fuzz target failed to build or run."; exit 1; }
  wait "$benches" || { echo "The benchmarks did not build."; exit 1; }
  exit "$tsan"' "$build_dir" "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -L sound-server
scripts/pipewire-test-server.sh stop
step_done "sound-server tests on PipeWire"
finish_beside "The ThreadSanitizer build or run, the fuzz targets or the benchmarks' build"
tail -n 14 "$beside_log"
step_done "rest of the ThreadSanitizer build and run, the fuzz targets and the benchmarks' build"
