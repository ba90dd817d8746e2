#!/usr/bin/env bash
# Where the runtime's start-up memory goes, mapping by mapping: the resident size of each library
# and region of the window's process when the index page has loaded, against the minimal engine
# window (bench/minimal_browser) showing the same pages from file:// at the same size. Lists the
# mappings whose size differs by at least 40 KiB, largest first, then both peaks (VmHWM). One
# sample of each: run it twice before trusting a small row. Run from the source tree after
# building, with a display:
#   xvfb-run -a bash bench/startup_memory.sh [build-dir]            the demo (900 x 640)
#   xvfb-run -a bash bench/startup_memory.sh build /usr/share/doc/python3.11/html
#     a folder whose pages need no templates, packed as it is, its index.html first (800 x 600,
#     the runtime's default)
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $# -ge 2 ]; then
  site=$(realpath "$2")
  "$build/tolvane-pack" pack "$site" -o "$work/Demo" --root site --index site/index.html \
    --allow-outside-links --runtime "$build/tolvane-runtime" >/dev/null 2>&1
  index="$site/index.html" size=(800 600)
else
  "$build/tolvane-pack" pack examples/demo/site -o "$work/Demo" --root site --index site/index.html \
    --config examples/demo/tv-config.ini --runtime "$build/tolvane-runtime" >/dev/null
  cp -r examples/demo/site "$work/site"
  for page in "$work"/site/*.html; do
    "$build/tolvane-pack" get "$work/Demo" "tvp://site/$(basename "$page")" >"$page"
  done
  index="$work/site/index.html" size=(900 640)
fi

# sample MARKER OUT CMD...: starts CMD, waits for MARKER on its standard error, writes VmHWM and
# the resident KiB per mapping to OUT, ends CMD.
sample() {
  local marker=$1 out=$2
  shift 2
  "$@" 2>"$out.err" >/dev/null &
  local pid=$!
  for _ in $(seq 1 600); do grep -q "$marker" "$out.err" && break; sleep 0.05; done
  sleep 0.3
  grep VmHWM "/proc/$pid/status" | awk '{print $2}' >"$out"
  awk '/^[0-9a-f]+-[0-9a-f]+ /{name = $6 == "" ? "[anon]" : $6} /^Rss:/{rss[name] += $2}
       END{for (n in rss) print rss[n], n}' "/proc/$pid/smaps" >>"$out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}
TOLVANE_DIAGNOSTICS=1 sample "load-finished main" "$work/runtime" "$work/Demo"
sample load-finished "$work/minimal" "$build/bench/minimal_browser" "file://$index" "${size[@]}"

awk -v work="$work/" 'FNR == 1 {next}
  {name = $2; sub(work, "", name); size[name] += FILENAME ~ /runtime$/ ? $1 : -$1}
  END {for (n in size) if (size[n] >= 40 || size[n] <= -40) printf "%+7d KiB  %s\n", size[n], n}' \
  "$work/runtime" "$work/minimal" | sort -rn
echo "peak (VmHWM): runtime $(head -1 "$work/runtime") KiB, minimal window $(head -1 "$work/minimal") KiB"
