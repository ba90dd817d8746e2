#!/usr/bin/env bash
# Packing against Info-ZIP's `zip -r -9`, whole processes side by side (A B A B ...): wall
# time, CPU time and peak memory from /usr/bin/time, medians over the runs, the time ratio
# taken pair by pair, and the archive sizes.
#
#   bash bench/pack_speed.sh [build-dir] [SITE_DIR]     a site folder (default: the Python 3.11
#                                                        documentation of python3.11-doc)
#   BIG=500 bash bench/pack_speed.sh [build-dir]         one file of BIG MiB (text made from the
#                                                        same documentation; BIG_KIND=random for noise)
#   BASE=e0ee8e8 bash bench/pack_speed.sh [build-dir] [SITE_DIR]
#                                 against the packer of that commit instead of zip, with farm-bench
#                                 --vs (e0ee8e8: the packer before the walk on several threads, the
#                                 largest files first and the check while packing; it has no search
#                                 index, so NO_SEARCH=1 compares like with like). The baseline is
#                                 built once, into build-dir/pack-baseline-BASE.
# RUNS (default 5) pairs; LEVEL is passed on as TOLVANE_PACK_LEVEL to compare levels. The packer
# follows links out of the site (--allow-outside-links) as zip does: the documentation's
# jquery.js and underscore.js are links into /usr/share/javascript.
set -euo pipefail
build=$(realpath "${1:-build}")
site=${2:-/usr/share/doc/python3.11/html}
runs=${RUNS:-5}

if [[ -n "${BASE:-}" ]]; then
  base="$build/pack-baseline-$BASE"
  if [[ ! -x "$base/build/tolvane-pack" ]]; then
    rm -rf "$base" && mkdir -p "$base/src"
    git -C "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)" archive "$BASE" | tar -x -C "$base/src"
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$base/build" -j4 --target tolvane-pack tolvane-runtime >/dev/null
  fi
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  echo "site: $site ($(find -L "$site" -type f | wc -l) files); A: this packer${NO_SEARCH:+ --no-search}; B: the packer of $BASE"
  farm-bench -n "$runs" --timeout 3600 \
    --vs "$base/build/tolvane-pack pack $site -o $out/b.bin --allow-outside-links --force" -- \
    "$build/tolvane-pack" pack "$site" -o "$out/a.bin" --allow-outside-links --force ${NO_SEARCH:+--no-search}
  exit
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/big_site.sh"

measure() {  # label, command...: appends "wall cpu peakKiB" to $work/label
  local label=$1; shift
  /usr/bin/time -o "$work/t" -f "%e %U %S %M" "$@" >/dev/null 2>&1
  awk '{ printf "%s %.3f %d\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/$label"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cd "$work"
for ((i = 0; i < runs; i++)); do
  rm -f a.bin b.zip
  if (( i % 2 == 0 )); then
    measure pack env ${LEVEL:+TOLVANE_PACK_LEVEL=$LEVEL} "$build/tolvane-pack" pack "$site" -o a.bin --allow-outside-links
    measure zip zip -q -r -9 b.zip "$site"
  else
    measure zip zip -q -r -9 b.zip "$site"
    measure pack env ${LEVEL:+TOLVANE_PACK_LEVEL=$LEVEL} "$build/tolvane-pack" pack "$site" -o a.bin --allow-outside-links
  fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
archive=$("$build/tolvane-pack" list a.bin >/dev/null && python3 -c "
import struct,sys
d=open('a.bin','rb').read(); print(struct.unpack('<Q', d[-16:-8])[0])")
zipsize=$(stat -c %s b.zip)
echo "site: $site ($(find -L "$site" -type f | wc -l) files, $(du -sLm "$site" | cut -f1) MiB); load before: $load_before; $runs pairs"
for label in pack zip; do
  printf "%-5s wall %6.2f s  cpu %6.2f s  peak %7.1f MiB\n" "$label" \
    "$(cut -d' ' -f1 "$work/$label" | median)" "$(cut -d' ' -f2 "$work/$label" | median)" \
    "$(cut -d' ' -f3 "$work/$label" | median | awk '{ print $1 / 1024 }')"
done
paste -d' ' "$work/pack" "$work/zip" | awk '{ print $1 / $4 }' > "$work/ratio"
echo "wall ratio pack/zip (median of pairs): $(median < "$work/ratio")  [pairs: $(tr '\n' ' ' < "$work/ratio")]"
echo "archive: pack $archive bytes, zip $zipsize bytes, ratio $(awk -v a="$archive" -v b="$zipsize" 'BEGIN { printf "%.4f", a / b }')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
