#!/usr/bin/env bash
# The audio engine's unit tests (vindle-io-tests: rings, meters, device callbacks, mixer thread,
# engine start and stop, VBAN streams) once more under ThreadSanitizer, in a build of their own.
# Any reported race fails the run. It needs the build packages only.
#   tsan-test.sh          build, then run
#   tsan-test.sh build    only build (scripts/test.sh builds it after the main build)
#   tsan-test.sh run      only run what was built (scripts/test.sh runs it beside its last tests)
set -euo pipefail
cd "$(dirname "$0")/.."
step="${1:-all}"

if [ "$step" = all ] || [ "$step" = build ]; then
  # Line tables name every frame of a report (function, file and line).
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON -DVINDLE_SANITIZE=thread \
    -DVINDLE_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DVINDLE_UNITY=ON >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target vindle-io-tests
fi
if [ "$step" = all ] || [ "$step" = run ]; then
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/vindle-io/vindle-io-tests --gtest_brief=1
fi
