#!/usr/bin/env bash
# What the search index costs a publication, whole processes side by side: packing with the
# index against packing with --no-search (A B A B ..., medians of wall and CPU time, the wall
# ratio taken pair by pair), the publication's size with and without it, and
# `tolvane-pack search` against `tolvane-pack get` of one page of the same publication.
#
#   bash bench/search_pack.sh [build-dir] [SITE_DIR [PAGE_URL QUERY...]]
#
# Default site: the Python 3.11 documentation of python3.11-doc, its json page and the query
# "json dumps". RUNS (default 5) pairs. The same pairs with farm-bench, as the README quotes them:
#   farm-bench -n 7 --timeout 200 --vs "tolvane-pack pack SITE ... --no-search -o B" -- tolvane-pack pack SITE ... -o A
#   farm-bench -n 20 --vs "tolvane-pack get A tvp://html/library/json.html" -- tolvane-pack search A json dumps
# Where the time goes: perf record on either command (libxml2 for packing, the entry's
# decryption and inflation for search).
set -euo pipefail
build=$(realpath "${1:-build}")
site=${2:-/usr/share/doc/python3.11/html}
url=${3:-tvp://html/library/json.html}
shift $(( $# > 3 ? 3 : $# ))
query=("${@:-json dumps}")
[ ${#query[@]} -eq 0 ] && query=(json dumps)
runs=${RUNS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pack=("$build/tolvane-pack" pack "$site" --allow-outside-links --force)

measure() {  # label, command...: appends "wall cpu" to $work/label.times
  local label=$1; shift
  /usr/bin/time -o "$work/t" -f "%e %U %S" "$@" >/dev/null 2>&1 || true
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$work/t" >> "$work/$label.times"
}
measure_short() {  # label, command...: the wall time of a short command, to the microsecond
  local label=$1; shift
  local start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || true
  echo "$EPOCHREALTIME - $start" | bc -l | awk '{ printf "%.6f 0\n", $1 }' >> "$work/$label.times"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for ((i = 0; i < runs; i++)); do
  if (( i % 2 == 0 )); then
    measure with "${pack[@]}" -o "$work/with"; measure without "${pack[@]}" -o "$work/without" --no-search
  else
    measure without "${pack[@]}" -o "$work/without" --no-search; measure with "${pack[@]}" -o "$work/with"
  fi
done
for ((i = 0; i < runs * 4; i++)); do
  measure_short search "$build/tolvane-pack" search "$work/with" "${query[@]}"
  measure_short get "$build/tolvane-pack" get "$work/with" "$url"
done

ratio() { paste "$work/$1.times" "$work/$2.times" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median; }
with_size=$(stat -c %s "$work/with")
without_size=$(stat -c %s "$work/without")
printf 'site: %s (%d runs; load before: %s)\n' "$site" "$runs" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'pack wall s, median: with index %s, --no-search %s; ratio (pairs) %.2fx\n' \
  "$(cut -d' ' -f1 "$work/with.times" | median)" "$(cut -d' ' -f1 "$work/without.times" | median)" "$(ratio with without)"
printf 'pack cpu s, median: with index %s, --no-search %s\n' \
  "$(cut -d' ' -f2 "$work/with.times" | median)" "$(cut -d' ' -f2 "$work/without.times" | median)"
printf 'publication bytes: with index %d, without %d; ratio %.3fx\n' "$with_size" "$without_size" \
  "$(echo "$with_size / $without_size" | bc -l)"
printf 'search vs get wall s, median: %s vs %s; ratio (pairs) %.2fx\n' \
  "$(cut -d' ' -f1 "$work/search.times" | median)" "$(cut -d' ' -f1 "$work/get.times" | median)" "$(ratio search get)"
