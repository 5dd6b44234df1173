#!/usr/bin/env bash
# Builds the program and runs it. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# Until the window exists: the developer tool normalises the sample session.
build/tools/vindle-tool normalize < tools/samples/session.json
