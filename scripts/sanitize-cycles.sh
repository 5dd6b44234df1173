#!/usr/bin/env bash
# The engine cycles test (start, stop and restart beside busy clients, a device coming and going,
# the server killed) against vindle-testhost built under a sanitizer, in a build of its own:
#
#   scripts/sanitize-cycles.sh address [cycles]   AddressSanitizer with UndefinedBehaviorSanitizer
#   scripts/sanitize-cycles.sh thread [cycles]    ThreadSanitizer, unoptimised: it builds in about
#                                                 half the time, and races do not depend on it
#
# Fewer cycles than the plain run (60 unless given): the instrumented host is several times
# slower, and every path the cycles take is already there after the first dozen. Each sanitizer
# report goes to a file of its own; any such file fails the run, whatever the test said. The
# sound-server and HTTP libraries are not instrumented: under ThreadSanitizer, races whose two
# sides are both inside one of them are suppressed by scripts/tsan-suppressions.txt (each entry
# says why).
#
# Runs on the server PULSE_SERVER names (PulseAudio or PipeWire's pulse server), else on a private
# PulseAudio server of its own. VINDLE_JOBS sets the build's parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

usage="usage: scripts/sanitize-cycles.sh address|thread [cycles]"
kind="${1:?$usage}"
cycles="${2:-60}"
case "$kind" in
  address) build_dir=build-asan sanitize=address,undefined build_type=RelWithDebInfo ;;
  thread) build_dir=build-tsan-host sanitize=thread build_type=Debug ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

began=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVINDLE_WERROR=ON \
  -DVINDLE_SANITIZE="$sanitize" -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"${VINDLE_JOBS:-$(nproc)}" --target vindle-testhost
built=$(date +%s)

reports="$(mktemp -d)"
own_server=false
cleanup() {
  rm -rf "$reports"
  if $own_server; then scripts/pulse-test-server.sh stop; fi
}
trap cleanup EXIT
if [ -z "${PULSE_SERVER:-}" ]; then
  own_server=true
  server_env="$(scripts/pulse-test-server.sh start)"  # a failed start stops the run here
  eval "$server_env"
fi

export ASAN_OPTIONS="log_path=$reports/asan detect_leaks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 \
suppressions=$root/scripts/tsan-suppressions.txt"
status=0
VINDLE_CYCLES="$cycles" python3 tools/tests/engine_cycles_test.py "$build_dir/tools/vindle-testhost" || status=$?
ended=$(date +%s)

for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "=== sanitizer report ${report##*/}" >&2
  cat "$report" >&2
  [ "$status" -ne 0 ] || status=1
done
echo "$kind: $cycles cycles; build $((built - began)) s, test $((ended - built)) s; exit $status" >&2
exit "$status"
