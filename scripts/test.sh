#!/usr/bin/env bash
# Builds everything and runs the whole test suite:
#   build/          release build; every test, the window tests under Xvfb, and the Wayland
#                   window tests under weston's headless backend
#   build-asan/     core and packer tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build/package/  the Debian package, unpacked into a scratch root, packing and opening the demo
#   build-fuzz/     a short run of every libFuzzer target
# and checks that every C++ source is in the house style (scripts/format.sh --check).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_SANITIZE=ON \
      -DTOLVANE_BUILD_UI=OFF -DTOLVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
echo "== tests (release build, window tests under Xvfb)"
# -noreset: when the two tests running on the display end together, a server that resets
# refuses the next test's first connection (seen: gtk_init_check failing with "no display").
# The pointer is shared by the tests that run at once in any case: a test that depends on where
# it is puts it there itself.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --test-dir build --output-on-failure -j2 -LE wayland \
  | tee "$logs/release" || status=1
echo "== window tests on Wayland (weston, headless)"
bash scripts/weston-run.sh ctest --test-dir build --output-on-failure -L wayland | tee "$logs/wayland" || status=1
echo "== core and packer tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2 -L 'core|tools' | tee "$logs/asan" || status=1
echo "== Debian package"
package_failed=0
bash scripts/package.sh || { status=1; package_failed=1; }
echo "== formatting (clang-format, .clang-format)"
format_failed=0
bash scripts/format.sh --check || { status=1; format_failed=1; }
echo "== short fuzzing runs"
fuzz_failed=0
bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}" || { status=1; fuzz_failed=1; }

# One closing line over all runs: ctest's own summaries, plus the package check, the formatting
# check and the fuzzing run as one test each.
passed=0 failed=0
for f in "$logs"/*; do
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$f" | tail -1 || true)
  [ -n "$line" ] || { status=1; continue; }
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  bad=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
done
for run_failed in $fuzz_failed $package_failed $format_failed; do
  if [ "$run_failed" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "$passed passed, $failed failed"
exit $status
