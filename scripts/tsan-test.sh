#!/usr/bin/env bash
# The audio engine's unit tests (vindle-io-tests: rings, meters, device callbacks, mixer thread,
# engine start and stop, VBAN streams) once more under ThreadSanitizer, in a build of their own.
# Any reported race fails the run. scripts/test.sh calls it; it needs the build packages only.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON -DVINDLE_SANITIZE=thread \
  -DVINDLE_BENCH=OFF >/dev/null
cmake --build build-tsan -j"$(nproc)" --target vindle-io-tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/vindle-io/vindle-io-tests --gtest_brief=1
