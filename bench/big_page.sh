#!/usr/bin/env bash
# A big page (the Rust book's print.html, 1.6 MB, from Debian's rust-doc) through the tvp scheme
# against the same folder over plain HTTP from 127.0.0.1 in the same engine (bench/minimal_browser),
# side by side: RUNS pairs, one road after the other, on the display in DISPLAY.
#   bash bench/big_page.sh [BUILD_DIR] [BOOK_DIR] [RUNS]
# For each run: the whole process from its start to the engine's load-finished, and the page's own
# load event (performance.now() in its load handler, from the page's navigation start, told in an
# alert right after). Prints the medians and the ratios tvp / http.
#   xvfb-run -a -s "-screen 0 1280x1024x24" bash bench/big_page.sh build
set -euo pipefail
build=$(realpath "${1:-build}")
book=${2:-/usr/share/doc/rust-doc/html/book}
runs=${3:-10}
[[ -f "$book/print.html" ]] || { echo "no $book/print.html (apt-get install rust-doc)" >&2; exit 2; }
work=$(mktemp -d)
server=
trap '[[ -n "$server" ]] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cp -rL "$book" "$work/book"
# The page says when its load event ran.
echo "<script>addEventListener('load', () => { const t = Math.round(performance.now()); setTimeout(() => alert('load-event ' + t)); });</script>" >> "$work/book/print.html"
"$build/tolvane-pack" pack "$work/book" -o "$work/Book" --index print.html --set AppTitle=Book \
  --runtime "$build/tolvane-runtime" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$work/book" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
server=$!
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/print.html" -o /dev/null && break; sleep 0.1; done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# run LOADED_PATTERN EVENT_SED COMMAND...: prints "WHOLE_MS EVENT_MS".
run() {
  local loaded=$1 event=$2; shift 2
  local log="$work/log" start pid whole
  : > "$log"
  start=$(now_ms)
  "$@" 2> "$log" &
  pid=$!
  until grep -q "$loaded" "$log" && grep -q "load-event" "$log"; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended early:" >&2; cat "$log" >&2; exit 1; }
    sleep 0.01
  done
  whole=$(( $(now_ms) - start ))
  # The figures are taken; a window that does not end on SIGTERM within 5 s is killed.
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 500); do kill -0 "$pid" 2>/dev/null || break; sleep 0.01; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$whole $(sed -n "$event" "$log" | head -1)"
}
: > "$work/tvp"; : > "$work/http"
for _ in $(seq "$runs"); do
  TOLVANE_DIAGNOSTICS=1 run "load-finished main" 's/^tolvane-diag: .* dialog-shown alert .* text=load-event \([0-9]*\)$/\1/p' \
    "$work/Book" >> "$work/tvp"
  run "^load-finished" 's/^alert [0-9]* load-event \([0-9]*\)$/\1/p' \
    "$build/bench/minimal_browser" "http://127.0.0.1:$port/print.html" >> "$work/http"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for column in 1 2; do
  name=$([[ $column == 1 ]] && echo "whole process to loaded" || echo "the page's load event")
  t=$(cut -d' ' -f"$column" "$work/tvp" | median)
  h=$(cut -d' ' -f"$column" "$work/http" | median)
  printf '%-26s tvp %6s ms   http %6s ms   tvp/http %s\n' "$name" "$t" "$h" "$(awk -v a="$t" -v b="$h" 'BEGIN { printf "%.3f", a / b }')"
done
