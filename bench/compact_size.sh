#!/usr/bin/env bash
# The compact form's size and cold read, against its baselines, in one run:
#   bash bench/compact_size.sh BUILD [SITE ...]
# For each site folder (default: the Rust documentation, apt-get install rust-doc, and the
# Python 3.11 documentation, python3.11-doc): the archive of `pack --no-search`, of
# `pack --compact --no-search` at each setting of SETTINGS ("DICT_KIB:LEVEL:SAMPLE_MIB", the
# first is the packer's default), a ZIM archive of the same folder (zimwriterfs from zim-tools,
# no full-text index, 2 MiB clusters: the baseline) and `7z a -mx=9`; then one small page read
# cold, `tolvane-pack cat` as a whole process, compact against ordinary (farm-bench --vs).
# The folder is copied first (zimwriterfs skips symbolic links and stops at a redirect page whose
# target is missing: those pages become ordinary pages in the copy, bench/zim_redirects.py) and
# every archive is made of the copy.
set -euo pipefail
build=$(realpath "${1:?usage: compact_size.sh BUILD [SITE ...]}")
shift
[ $# -eq 0 ] && set -- /usr/share/doc/rust-doc/html /usr/share/doc/python3.11/html
settings=${SETTINGS:-"110:19:16 512:19:16 2048:19:32 110:15:16 110:22:16"}
page=${PAGE:-index.html}
pack="$build/tolvane-pack"
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runtime=$(stat -c %s "$build/tolvane-runtime")
archive() { echo $(( $(stat -c %s "$1") - runtime )); }
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }

for site in "$@"; do
  name=$(basename "$(dirname "$site")")
  copy="$work/$name"
  cp -rL "$site" "$copy"
  python3 "$here/zim_redirects.py" "$copy" >/dev/null
  convert -size 48x48 xc:gray "$work/$name-icon.png" 2>/dev/null || python3 - "$work/$name-icon.png" <<'PY'
import sys, zlib, struct
raw = b"".join(b"\0" + b"\x80\x80\x80" * 48 for _ in range(48))
chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 48, 48, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
  cp "$work/$name-icon.png" "$copy/zim-icon.png"
  zimwriterfs -j -w index.html -I zim-icon.png -l eng -t "$name" -d "$name" -c bench -p bench "$copy" "$work/$name.zim" >/dev/null 2>&1
  zim=$(stat -c %s "$work/$name.zim")
  (cd "$copy" && 7z a -mx=9 "$work/$name.7z" . >/dev/null)
  seven=$(stat -c %s "$work/$name.7z")
  "$pack" pack "$copy" --root site -o "$work/$name-plain" --no-search >/dev/null 2>&1
  plain=$(archive "$work/$name-plain")
  echo "== $name: $(find "$copy" -type f | wc -l) files; ZIM $zim bytes, 7z $seven"
  printf '%-22s %12s %8s %8s %10s\n' form archive "x ZIM" "x 7z" "pack s"
  printf '%-22s %12s %8s %8s %10s\n' ordinary "$plain" "$(ratio "$plain" "$zim")" "$(ratio "$plain" "$seven")" -
  first=""
  for s in $settings; do
    IFS=: read -r dict level sample <<<"$s"
    out="$work/$name-compact-$dict-$level-$sample"
    start=$(date +%s.%N)
    TOLVANE_COMPACT_DICTIONARY=$dict TOLVANE_COMPACT_LEVEL=$level TOLVANE_COMPACT_SAMPLE=$sample \
      "$pack" pack "$copy" --root site -o "$out" --compact --no-search >/dev/null 2>&1
    took=$(python3 -c "print(f'{$(date +%s.%N) - $start:.1f}')")
    size=$(archive "$out")
    printf '%-22s %12s %8s %8s %10s\n' "compact $dict KiB L$level ${sample}M" "$size" "$(ratio "$size" "$zim")" "$(ratio "$size" "$seven")" "$took"
    [ -z "$first" ] && first=$out
  done
  echo "-- cold cat of site/$page, compact (A) against ordinary (B):"
  farm-bench -n 21 --timeout 300 --vs "$pack cat $work/$name-plain site/$page" -- "$pack" cat "$first" "site/$page" | tail -n 6
done
