#!/usr/bin/env bash
# Builds everything and runs every test. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINDLE_WERROR=ON
cmake --build build-test -j"$(nproc)"
# The system tests play and record through a private sound server.
trap 'scripts/pulse-test-server.sh stop' EXIT
server_env="$(scripts/pulse-test-server.sh start)"  # a failed start stops the run here
eval "$server_env"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
# The engine's unit tests again, under ThreadSanitizer.
scripts/tsan-test.sh
