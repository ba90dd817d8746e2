#!/usr/bin/env bash
# A page of many small resources (2,000 scripts and 500 pictures, bench/many_resources.sh):
# from the start of the process to the page's load-finished, whole processes side by side
# against the minimal engine window reading the same folder from file:// (A B A B ...). Wall
# time and peak memory from /usr/bin/time, the ratio taken pair by pair, medians over the runs.
# Cases:
#   runtime             the runtime with the site packed by tolvane-pack
#   memory-<model>      bench/minimal_browser serving the folder from memory through its own
#                       scheme, with the engine's cache model <model> (viewer, document-browser,
#                       browser): what the engine itself does with each model
# Each case also prints how many requests the scheme had (the memory cases) and, with
# --reload, what a reload asks again.
#
#   xvfb-run -a -s "-screen 0 1280x1024x24" bash bench/many_resources_bench.sh [build-dir] [CASE ...]
# RUNS (default 7) pairs per case; SCRIPTS and PICTURES change the page.
set -euo pipefail
build=$(realpath "${1:-build}")
shift || true
cases=("$@")
[[ ${#cases[@]} -gt 0 ]] || cases=(runtime memory-viewer memory-document-browser memory-browser)
runs=${RUNS:-7}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$here/many_resources.sh" "$work" "${SCRIPTS:-2000}" "${PICTURES:-500}"
"$build/tolvane-pack" pack "$work/site" -o "$work/Many" --runtime "$build/tolvane-runtime" >/dev/null
minimal=("$build/bench/minimal_browser")
until_loaded=(python3 "$here/run_until.py")

command_of() {  # case -> the command in the array cmd
  case $1 in
    file) cmd=("${until_loaded[@]}" load-finished "${minimal[@]}" "file://$work/site/index.html") ;;
    runtime) cmd=(env TOLVANE_DIAGNOSTICS=1 "${until_loaded[@]}" "load-finished main" "$work/Many") ;;
    memory-*) cmd=("${until_loaded[@]}" load-finished "${minimal[@]}" --memory "$work" --cache-model "${1#memory-}"
                   "mem://site/index.html") ;;
    *) echo "unknown case $1" >&2; exit 2 ;;
  esac
}
measure() {  # case: appends "wall peakKiB" to $work/m.case
  command_of "$1"
  /usr/bin/time -o "$work/t" -f "%e %M" "${cmd[@]}" >"$work/out.$1" 2>/dev/null
  cat "$work/t" >>"$work/m.$1"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "page: ${SCRIPTS:-2000} scripts, ${PICTURES:-500} pictures; load before: $(cut -d' ' -f1-3 /proc/loadavg); $runs pairs a case"
measure file  # a warm-up of the engine's own files, not counted
rm -f "$work/m.file"
for c in "${cases[@]}"; do
  rm -f "$work/m.file" "$work/m.$c"
  for ((i = 0; i < runs; i++)); do
    if (( i % 2 == 0 )); then measure "$c"; measure file; else measure file; measure "$c"; fi
  done
  paste -d' ' "$work/m.$c" "$work/m.file" | awk '{ print $1 / $3, $2 / $4 }' >"$work/r"
  printf "%-24s wall %5.2f s (file:// %5.2f s)  ratio %5.3f  peak ratio %5.3f  %s\n" "$c" \
    "$(cut -d' ' -f1 "$work/m.$c" | median)" "$(cut -d' ' -f1 "$work/m.file" | median)" \
    "$(cut -d' ' -f1 "$work/r" | median)" "$(cut -d' ' -f2 "$work/r" | median)" "$(tail -1 "$work/out.$c")"
  if [[ $c == memory-* ]]; then
    "${until_loaded[@]}" load-finished "${minimal[@]}" --memory "$work" --cache-model "${c#memory-}" --reload \
      "mem://site/index.html" | sed 's/^/    after a reload: /'
  fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
