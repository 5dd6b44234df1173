#!/usr/bin/env bash
# The engine cycles test (start, stop and restart beside busy clients, a device coming and going,
# the server killed) against vindle-testhost built under a sanitizer, in a build of its own:
#
#   scripts/sanitize-cycles.sh address [cycles] [server]   AddressSanitizer with UndefinedBehaviorSanitizer
#   scripts/sanitize-cycles.sh thread [cycles] [server]    ThreadSanitizer, unoptimised: it builds in
#                                                          about half the time, and races do not depend on it
#
# Fewer cycles than the plain run (60 unless given): the instrumented host is several times
# slower, and every path the cycles take is already there after the first dozen. Each sanitizer
# report goes to a file of its own; any such file fails the run, whatever the test said. The
# sound-server and HTTP libraries are not instrumented: under ThreadSanitizer, races whose two
# sides are both inside one of them are suppressed by scripts/tsan-suppressions.txt (each entry
# says why).
#
# server is pulseaudio or pipewire: the test runs on a private server of that kind of its own (on
# PipeWire the engine takes the native PipeWire device host, the queries its pulse server). Without
# it, the run uses the server PULSE_SERVER names, else a private PulseAudio server. VINDLE_JOBS sets
# the build's parallel jobs; ccache is used when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

usage="usage: scripts/sanitize-cycles.sh address|thread [cycles] [pulseaudio|pipewire]"
kind="${1:?$usage}"
cycles="${2:-60}"
server="${3:-}"
case "$server" in
  ''|pulseaudio|pipewire) ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
case "$kind" in
  address) build_dir=build-asan sanitize=address,undefined build_type=RelWithDebInfo ;;
  thread) build_dir=build-tsan-host sanitize=thread build_type=Debug ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
began=$(date +%s)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DVINDLE_WERROR=ON \
  -DVINDLE_SANITIZE="$sanitize" -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j"${VINDLE_JOBS:-$(nproc)}" --target vindle-testhost
built=$(date +%s)

reports="$(mktemp -d)"
own_server=false
cleanup() {
  rm -rf "$reports"
  if $own_server; then scripts/pulse-test-server.sh stop; fi
}
trap cleanup EXIT
if [ -z "$server" ] && [ -z "${PULSE_SERVER:-}" ]; then
  own_server=true
  server_env="$(scripts/pulse-test-server.sh start)"  # a failed start stops the run here
  eval "$server_env"
fi

export ASAN_OPTIONS="log_path=$reports/asan detect_leaks=1"
export UBSAN_OPTIONS="log_path=$reports/ubsan print_stacktrace=1"
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 \
suppressions=$root/scripts/tsan-suppressions.txt"
status=0
VINDLE_CYCLES="$cycles" python3 tools/tests/engine_cycles_test.py "$build_dir/tools/vindle-testhost" $server || status=$?
ended=$(date +%s)

for report in "$reports"/*; do
  [ -e "$report" ] || continue
  echo "=== sanitizer report ${report##*/}" >&2
  cat "$report" >&2
  [ "$status" -ne 0 ] || status=1
done
echo "$kind: $cycles cycles${server:+ on $server}; build $((built - began)) s, test $((ended - built)) s; exit $status" >&2
exit "$status"
