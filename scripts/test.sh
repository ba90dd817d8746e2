#!/usr/bin/env bash
# Builds everything and runs the whole test suite:
#   build/       release build; every test, the window tests under Xvfb
#   build-asan/  core and packer tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-fuzz/  a short run of every libFuzzer target
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON \
      -DTOLVANE_BUILD_UI=OFF -DTOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan

status=0
echo "== tests (release build, window tests under Xvfb)"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure -j2 || status=1
echo "== core and packer tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 -L 'core|tools' || status=1
echo "== short fuzzing runs"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || status=1
exit $status
