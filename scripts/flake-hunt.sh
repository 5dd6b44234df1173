#!/usr/bin/env bash
# Hunts tests that fail only now and then: runs every page-test file, and every system and
# sound-server test, over and over while one busy process per core keeps the machine loaded
# beyond its cores, and reports each failure with its output. Builds what the test command builds
# first, in the same folder.
#   scripts/flake-hunt.sh [PAGE_REPEATS [SYSTEM_REPEATS]]     (10 and 3 unless given)
# VINDLE_HUNT_FILTER, a ctest regular expression, hunts only the tests whose names match it.
# Each test runs until it fails or has passed its repeats; the exit status is 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

page_repeats="${1:-10}"
system_repeats="${2:-3}"
build_dir="${VINDLE_BUILD_DIR:-build-test}"
jobs="${VINDLE_JOBS:-$(nproc)}"
filter=()
[ -n "${VINDLE_HUNT_FILTER:-}" ] && filter=(-R "$VINDLE_HUNT_FILTER")
logs="$build_dir/flake-hunt"

scripts/test.sh build
rm -rf "$logs"
mkdir -p "$logs"

busy=()
sampler=""
stop_all() {
  [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2>/dev/null
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null
  scripts/pulse-test-server.sh stop
  scripts/pipewire-test-server.sh stop
}
trap stop_all EXIT

# The load the tests meet: one process per core that never waits.
for _ in $(seq "$(nproc)"); do
  bash -c 'while :; do :; done' &
  busy+=($!)
done
# The highest one-minute load average seen, for the report.
(
  peak=0
  while sleep 5; do
    now=$(cut -d' ' -f1 /proc/loadavg)
    if awk -v a="$now" -v b="$peak" 'BEGIN { exit !(a > b) }'; then peak=$now; echo "$peak" >"$logs/peak-load"; fi
  done
) &
sampler=$!

failed=()
# One round: ctest over a set of tests, each repeated until it fails; the output of every run
# goes to its own log, the names of the failed tests to the list.
hunt() {
  local round="$1" repeats="$2"
  shift 2
  echo "== $round: each test up to $repeats times, beside $(nproc) busy processes"
  local started=$SECONDS
  if ctest --test-dir "$build_dir" --output-on-failure --repeat "until-fail:$repeats" "${filter[@]}" "$@" \
      >"$logs/$round.log" 2>&1; then
    echo "   no failure ($((SECONDS - started)) s)"
  else
    echo "   FAILED ($((SECONDS - started)) s):"
    while IFS=: read -r _ name; do
      echo "     $name"
      failed+=("$round: $name")
    done <"$build_dir/Testing/Temporary/LastTestsFailed.log"
  fi
}

eval "$(scripts/pulse-test-server.sh start)"
hunt page "$page_repeats" -L '^page$' -j"$jobs"
hunt system "$system_repeats" -L '^(system|sound-server)$' -j"$jobs"
scripts/pulse-test-server.sh stop
eval "$(scripts/pipewire-test-server.sh start)"
hunt sound-server-on-pipewire "$system_repeats" -L '^sound-server$'
scripts/pipewire-test-server.sh stop

echo "== highest load average: $(cat "$logs/peak-load" 2>/dev/null || echo unknown) on $(nproc) cores"
if [ ${#failed[@]} -gt 0 ]; then
  echo "${#failed[@]} tests failed; their output is in $logs/<round>.log:"
  printf '  %s\n' "${failed[@]}"
  # Each failure's own output, as ctest printed it.
  for round in page system sound-server-on-pipewire; do
    [ -f "$logs/$round.log" ] && grep -q '\*\*\*Failed\|\*\*\*Timeout\|\*\*\*Exception' "$logs/$round.log" \
      && sed -n '/\*\*\*Failed\|\*\*\*Timeout\|\*\*\*Exception/,/^ *[0-9]*\/[0-9]* Test/p' "$logs/$round.log"
  done
  exit 1
fi
echo "No test failed."
