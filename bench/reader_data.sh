#!/usr/bin/env bash
# What keeping the reader's data costs, as whole processes side by side (farm-bench --vs):
#  1. start to the index page loaded with the kept data in place (localStorage, IndexedDB, a
#     cookie written at an earlier start), this runtime against BASE, an earlier runtime that
#     keeps nothing: wall time and peak memory of the whole program;
#  2. a page that reads back the 5 MiB it wrote into IndexedDB at the previous start, the read
#     as the page times it (performance.now), this runtime against the minimal engine window with
#     a persistent data folder (bench/minimal_browser, MINIMAL_BROWSER_DATA) on the same page
#     from file://.
# Run from the source tree after building, with a display:
#   xvfb-run -a bash bench/reader_data.sh [BUILD] BASE_RUNTIME [RUNS]
set -euo pipefail
build=$(realpath "${1:-build}")
base=$(realpath "$2")
runs=${3:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/start" "$work/idb"
cat >"$work/start/index.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>start</title></head><body><p>Index</p><script>
if (!localStorage.getItem('k')) {
  localStorage.setItem('k', 'x'.repeat(10000));
  document.cookie = 'k=1; max-age=100000';
  const open = indexedDB.open('progress', 1);
  open.onupgradeneeded = () => open.result.createObjectStore('s');
  open.onsuccess = () => open.result.transaction('s', 'readwrite').objectStore('s').put('y'.repeat(10000), 'k');
}
onload = () => setTimeout(() => window.close(), 0);
</script></body></html>
HTML
cat >"$work/idb/index.html" <<'HTML'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>idb</title></head><body><script>
const open = indexedDB.open('big', 1);
open.onupgradeneeded = () => open.result.createObjectStore('s');
open.onsuccess = () => {
  const db = open.result, t0 = performance.now();
  const get = db.transaction('s', 'readonly').objectStore('s').get('k');
  get.onsuccess = () => {
    const ms = performance.now() - t0;
    if (get.result && get.result.byteLength === 5 * 1024 * 1024) {
      console.log('read-ms ' + ms.toFixed(2));
      document.title = 'read-ms ' + ms.toFixed(2);
      location.replace('done.html?ms=' + ms.toFixed(2));
      return;
    }
    const tx = db.transaction('s', 'readwrite');
    tx.objectStore('s').put(new Uint8Array(5 * 1024 * 1024).fill(7), 'k');
    tx.oncomplete = () => location.replace('done.html?ms=written');
  };
};
</script></body></html>
HTML
echo '<!DOCTYPE html><html><body><script>onload = () => setTimeout(() => window.close(), 0)</script></body></html>' >"$work/idb/done.html"

"$build/tolvane-pack" pack "$work/start" -o "$work/Start" --root site --set AppIdentity=bench-start \
  --runtime "$build/tolvane-runtime" >/dev/null
"$build/tolvane-pack" pack "$work/start" -o "$work/StartBase" --root site --runtime "$base" >/dev/null
"$build/tolvane-pack" pack "$work/idb" -o "$work/Idb" --root site --set AppIdentity=bench-idb \
  --runtime "$build/tolvane-runtime" >/dev/null
export XDG_DATA_HOME="$work/data"
"$work/Start" 2>/dev/null  # the kept data in place

echo "== start to the index page, kept data in place (A) against the runtime that keeps nothing (B)"
farm-bench -n "$runs" --warmup 2 --vs "$work/StartBase" -- "$work/Start"

echo "== 5 MiB read back from IndexedDB at the next start: runtime (A) against the minimal window (B)"
TOLVANE_DIAGNOSTICS=1 MINIMAL_BROWSER_DATA="$work/minimal" farm-bench -n "$runs" --warmup 1 \
  --vs "sh -c 'exec $build/bench/minimal_browser file://$work/idb/index.html >>$work/minimal.log 2>&1'" \
  -- sh -c "exec $work/Idb >>$work/runtime.log 2>&1"
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
a=$(grep -o 'done.html?ms=[0-9.]*' "$work/runtime.log" | sed 's/.*=//' | median)
b=$(grep -o 'done.html?ms=[0-9.]*' "$work/minimal.log" | sed 's/.*=//' | median)
echo "read (median of the page's own timing): runtime $a ms, minimal window $b ms, ratio $(awk "BEGIN {printf \"%.2f\", $a / $b}")"
