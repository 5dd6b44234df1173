#!/usr/bin/env bash
# The libFuzzer targets: every reader of outside input, the command dispatcher and the stored
# session. Built by clang in a folder of their own (build-fuzz), under AddressSanitizer and
# UndefinedBehaviorSanitizer, each with its seeds, the inputs it ever broke on (its regressions)
# and, where it has one, its dictionary.
#   fuzz.sh build [JOBS]         build every target
#   fuzz.sh check [RUNS]         each target in turn: every seed and regression once, then RUNS
#                                inputs of its own making from them (2000 by default, from a fixed
#                                seed); any finding fails (the test command runs this)
#   fuzz.sh run TARGET [SECONDS] one target for that long (600 by default), by hand; a finding is
#                                written to build-fuzz/findings/TARGET/
#   fuzz.sh list                 the targets
# A finding that is fixed goes into the target's regressions folder, which the unit tests replay.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-fuzz

# target | program in the build folder | seeds | regressions | dictionary (- for none)
targets() {
  cat <<'EOF'
preset-reader|vindle-core/fuzz-preset-reader|vindle-core/fuzz/seeds|vindle-core/fuzz/regressions|vindle-core/fuzz/preset.dict
voicemeeter|vindle-core/fuzz-voicemeeter|vindle-core/fuzz/voicemeeter/seeds|vindle-core/fuzz/voicemeeter/regressions|vindle-core/fuzz/voicemeeter.dict
vban-parser|vindle-vban/fuzz-vban-parser|vindle-vban/fuzz/seeds|vindle-vban/fuzz/regressions|-
update-manifest|vindle-services/fuzz-update-manifest|vindle-services/fuzz/seeds/manifest|vindle-services/fuzz/regressions/manifest|-
update-minisign|vindle-services/fuzz-update-minisign|vindle-services/fuzz/seeds/minisign|vindle-services/fuzz/regressions/minisign|-
update-unpack|vindle-services/fuzz-update-unpack|vindle-services/fuzz/seeds/unpack|vindle-services/fuzz/regressions/unpack|-
request-reader|vindle-services/fuzz-request-reader|vindle-services/fuzz/seeds/request_reader|vindle-services/fuzz/regressions/request_reader|vindle-services/fuzz/http.dict
peer-reader|vindle-services/fuzz-peer-reader|vindle-services/fuzz/seeds/peer_reader|vindle-services/fuzz/regressions/peer_reader|-
pc-reply|vindle-services/fuzz-pc-reply|vindle-services/fuzz/seeds/pc_reply|vindle-services/fuzz/regressions/pc_reply|vindle-services/fuzz/http.dict
command-dispatch|vindle-app/fuzz-command-dispatch|vindle-app/fuzz/seeds/command_dispatch|vindle-app/fuzz/regressions/command_dispatch|vindle-app/fuzz/command_dispatch.dict
stored-session|vindle-app/fuzz-stored-session|vindle-app/fuzz/seeds/stored_session|vindle-app/fuzz/regressions/stored_session|vindle-core/fuzz/preset.dict
EOF
}

target_line() {
  local line
  line=$(targets | grep "^$1|") || { echo "no fuzz target named $1 (scripts/fuzz.sh list)" >&2; exit 2; }
  echo "$line"
}

# The folders of the target's cases that exist (a target may have no regressions yet).
case_folders() {
  local folder
  for folder in "$@"; do [ -d "$folder" ] && echo "$folder"; done
  return 0
}

# Runs the target's program with libFuzzer's options; the first folder takes what it finds new.
fuzz() {
  local program=$1 dict=$2
  shift 2
  local options=(-timeout=25 -rss_limit_mb=2048 -print_final_stats=0)
  [ "$dict" != - ] && options+=("-dict=$dict")
  "$build_dir/$program" "${options[@]}" "$@"
}

case "${1:-}" in
  build)
    scripts/deps.sh build fuzz
    # Only the targets: no tests, no benchmarks; line tables name every frame of a finding.
    CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_FUZZ=ON \
      -DVINDLE_TESTS=OFF -DVINDLE_BENCH=OFF -DVINDLE_UNITY=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" >/dev/null
    mapfile -t programs < <(targets | cut -d'|' -f2 | xargs -n1 basename)
    cmake --build "$build_dir" -j"${2:-$(nproc)}" --target "${programs[@]}"
    ;;
  check)
    runs=${2:-2000}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    while IFS='|' read -r name program seeds regressions dict; do
      mapfile -t folders < <(case_folders "$seeds" "$regressions")
      mapfile -t cases < <(find "${folders[@]}" -type f | sort)
      # Every case once, as it stands; then inputs made from them, from a fixed seed. What the
      # second run keeps goes into a folder of its own, never into the seeds.
      fuzz "$program" "$dict" -runs=1 "${cases[@]}" >"$work/$name.log" 2>&1 &&
        mkdir -p "$work/$name" &&
        fuzz "$program" "$dict" -seed=1 -runs="$runs" "-artifact_prefix=$work/$name-" "$work/$name" "${folders[@]}" \
          >>"$work/$name.log" 2>&1 || {
        tail -n 40 "$work/$name.log" >&2
        echo "fuzz target $name failed; its input is in the log above" >&2
        exit 1
      }
      echo "$name: ${#cases[@]} cases and $runs runs"
    done < <(targets)
    ;;
  run)
    IFS='|' read -r name program seeds regressions dict < <(target_line "${2:?which target (scripts/fuzz.sh list)}")
    seconds=${3:-600}
    mapfile -t folders < <(case_folders "$seeds" "$regressions")
    findings="$build_dir/findings/$name"
    mkdir -p "$findings/corpus"
    fuzz "$program" "$dict" -max_total_time="$seconds" "-artifact_prefix=$findings/" "$findings/corpus" "${folders[@]}"
    ;;
  list) targets | cut -d'|' -f1 ;;
  *)
    echo "usage: scripts/fuzz.sh build [JOBS] | check [RUNS] | run TARGET [SECONDS] | list" >&2
    exit 2
    ;;
esac
