#!/usr/bin/env bash
# The main command: builds the runtime and the packer, packs the demo publication
# (examples/demo) into build/demo-publication and opens it. With no display it runs the demo
# under Xvfb instead, saves a screenshot of its window to build/demo-screenshot.png and prints
# where it is. It installs and builds only what that needs: no tests, benchmarks or fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--headless-inner" ]; then
  tiers=(build)
  [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && tiers+=(headless)
  bash scripts/setup.sh "${tiers[@]}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BUILD_TESTS=OFF \
        -DTOLVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build --target tolvane-runtime tolvane-pack
  build/tolvane-pack pack examples/demo/site -o build/demo-publication --root site \
      --index site/index.html --config examples/demo/tv-config.ini
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Opening build/demo-publication (Escape closes it)"
    exec build/demo-publication
  fi
  echo "No display: running the demo under Xvfb"
  exec xvfb-run -a -s "-screen 0 1280x900x24" bash "$0" --headless-inner
fi

# Inside Xvfb: a small window manager for the window's frame, the demo, then the screenshot.
log=$(mktemp)
wm=""
if command -v openbox >/dev/null; then
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  sleep 1
fi
TOLVANE_DIAGNOSTICS=1 build/demo-publication 2>"$log" & demo=$!
for _ in $(seq 1 600); do
  grep -q "load-finished main" "$log" && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "load-finished main" "$log"; then
  echo "The demo did not show its start page:" >&2
  cat "$log" >&2
  kill "$demo" 2>/dev/null || true
  exit 1
fi
sleep 1  # let pictures and fonts settle
window=$(xdotool search --onlyvisible --name "^Tolvane demo$" | head -1)
if [ -n "$window" ]; then
  import -window "$window" -frame build/demo-screenshot.png
else
  import -window root build/demo-screenshot.png
fi
kill -TERM "$demo"
wait "$demo" || true
[ -n "$wm" ] && kill "$wm" 2>/dev/null || true
rm -f "$log"
echo "Screenshot of the demo: $(pwd)/build/demo-screenshot.png"
