#!/usr/bin/env bash
# Configures and builds the release tree in build/ (build/tolvane-runtime, build/tolvane-pack),
# with its tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BUILD_TESTS=ON -DTOLVANE_BUILD_BENCH=ON >/dev/null
cmake --build build
