#!/usr/bin/env bash
# What a large video of the publication costs in memory: the proportional set size (PSS) of the
# whole program (UI, web and network processes) while a ~300 MiB WebM entry plays, and after its
# element has gone, against the same program showing a page without media. Compares the media
# path with the other way that works in this engine (the page itself fetching the entry into a
# blob: URL). Run from the source tree after building: bash bench/media_memory.sh [build-dir]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/site"

frames=${FRAMES:-1500}
echo "generating ${frames} frames of VP8 noise (about 300 MiB)..." >&2
gst-launch-1.0 -q videotestsrc pattern=snow num-buffers="$frames" \
  ! video/x-raw,width=640,height=360,framerate=30/1 \
  ! vp8enc deadline=1 target-bitrate=200000000 min-quantizer=0 max-quantizer=4 \
  ! webmmux ! filesink location="$work/site/big.webm"
entry=$(stat -c %s "$work/site/big.webm")

# Each page plays for 20 s, then removes its element.
cat > "$work/site/empty.html" <<'EOF'
<!DOCTYPE html><title>Empty</title><p>no media</p>
EOF
cat > "$work/site/path.html" <<'EOF'
<!DOCTYPE html><title>Media path</title>
<video id="v" src="big.webm" autoplay muted loop></video>
<script>setTimeout(() => document.getElementById('v').remove(), 20000);</script>
EOF
cat > "$work/site/blob.html" <<'EOF'
<!DOCTYPE html><title>Blob</title>
<script>
(async () => {
  const url = URL.createObjectURL(await (await fetch('big.webm')).blob());
  const v = document.createElement('video');
  v.muted = true; v.loop = true; v.autoplay = true; v.src = url;
  document.body.append(v);
  setTimeout(() => { v.remove(); v.removeAttribute('src'); v.load(); URL.revokeObjectURL(url); }, 20000);
})();
</script>
EOF

# Anonymous PSS (KiB) of a process and all its descendants: the program's own memory. File-backed
# pages (the executable with its payload, libraries) are the system's page cache and are left out;
# PSS_FIELD=Pss counts them too.
field=${PSS_FIELD:-Pss_Anon}
pss() {
  local total=0 p
  for p in $1 $(pgrep -P "$1" 2>/dev/null) $(for c in $(pgrep -P "$1" 2>/dev/null); do pgrep -P "$c"; done); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    total=$((total + $(awk -v f="$field:" '$1 == f {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

run() {  # page -> "peak_while_playing_kib after_removal_kib"
  "$build/tolvane-pack" pack "$work/site" -o "$work/pub" --root site --index "site/$1" \
    --runtime "$build/tolvane-runtime" >/dev/null
  HOME="$work/home" "$work/pub" >/dev/null 2>&1 &
  local pid=$! peak=0 now t
  for t in $(seq 1 40); do
    sleep 1
    now=$(pss "$pid")
    if [ "$t" -le 21 ] && [ "$now" -gt "$peak" ]; then peak=$now; fi
  done
  echo "$peak $now"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}

read -r base_peak base_end < <(run empty.html)
read -r path_peak path_end < <(run path.html)
read -r blob_peak blob_end < <(run blob.html)
awk -v f="$field" -v e="$entry" -v b="$base_peak" -v pp="$path_peak" -v pe="$path_end" -v bp="$blob_peak" -v be="$blob_end" 'BEGIN {
  E = e / 1024
  printf "entry: %.1f MiB; program without media: %.0f MiB (%s)\n", E / 1024, b / 1024, f
  printf "%-12s %24s %24s\n", "approach", "while playing (x entry)", "element gone (x entry)"
  printf "%-12s %24.2f %24.2f\n", "media path", (pp - b) / E, (pe - b) / E
  printf "%-12s %24.2f %24.2f\n", "blob: URL", (bp - b) / E, (be - b) / E
}'
