#!/usr/bin/env bash
# Protected packing (pack --protect) against unprotected packing of the same site, and against
# another packer's protected packing (OLD=path/to/tolvane-pack, e.g. an earlier build), whole
# processes side by side, the order turned each round: wall time, CPU time and peak memory from
# /usr/bin/time, medians over the rounds, the ratios taken round by round, and the archive sizes.
#
#   [OLD=PACKER] bash bench/protected_pack_speed.sh [build-dir] [SITE_DIR]   a site folder (default:
#                                                  the Python 3.11 documentation of python3.11-doc)
#   BIG=500 [BIG_KIND=random] bash bench/protected_pack_speed.sh [build-dir]  one file of BIG MiB
#                                                  (text made from that documentation, or noise)
# RUNS (default 4) rounds.
set -euo pipefail
build=$(realpath "${1:-build}")
site=${2:-/usr/share/doc/python3.11/html}
runs=${RUNS:-4}
old=${OLD:+$(realpath "$OLD")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/big_site.sh"

labels=(protected plain)
declare -A command=(
  [protected]="$build/tolvane-pack pack $site -o protected.bin --allow-outside-links --set AppPassword=bench --protect"
  [plain]="$build/tolvane-pack pack $site -o plain.bin --allow-outside-links --set AppPassword=bench"
)
if [[ -n "$old" ]]; then
  labels+=(old)
  command[old]="$old pack $site -o old.bin --allow-outside-links --set AppPassword=bench --protect"
fi

measure() {  # label: runs its command, appends "wall cpu peakKiB" to $work/label
  /usr/bin/time -o "$work/t" -f "%e %U %S %M" ${command[$1]} >/dev/null 2>&1
  awk '{ printf "%s %.3f %d\n", $1, $2 + $3, $4 }' "$work/t" >> "$work/$1"
}

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cd "$work"
for ((i = 0; i < runs; i++)); do
  order=("${labels[@]}")
  if (( i % 2 == 1 )); then order=($(printf '%s\n' "${labels[@]}" | tac)); fi
  for label in "${order[@]}"; do
    rm -f "$label.bin"
    measure "$label"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "site: $site ($(find -L "$site" -type f | wc -l) files, $(du -sLm "$site" | cut -f1) MiB); load before: $load_before; $runs rounds"
for label in "${labels[@]}"; do
  printf "%-9s wall %7.2f s  cpu %7.2f s  peak %7.1f MiB  file %s bytes\n" "$label" \
    "$(cut -d' ' -f1 "$work/$label" | median)" "$(cut -d' ' -f2 "$work/$label" | median)" \
    "$(cut -d' ' -f3 "$work/$label" | median | awk '{ print $1 / 1024 }')" "$(stat -c %s "$label.bin")"
done
for base in "${labels[@]:1}"; do
  for field in 1 2 3; do
    name=$(echo "wall cpu peak" | cut -d' ' -f$field)
    paste -d' ' <(cut -d' ' -f$field "$work/protected") <(cut -d' ' -f$field "$work/$base") | awk '{ print $1 / $2 }' > "$work/ratio"
    echo "$name protected/$base (median of rounds): $(median < "$work/ratio")  [rounds: $(tr '\n' ' ' < "$work/ratio")]"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
