# Sourced by the packing benchmarks: with BIG set, replaces $site by a folder in $work holding
# one file of BIG MiB (text made from the Python documentation, or noise with BIG_KIND=random),
# so that one long file's packing is measured; then checks that $site exists.
if [[ -n "${BIG:-}" ]]; then
  mkdir -p "$work/site"
  if [[ "${BIG_KIND:-text}" == random ]]; then
    head -c "$((BIG << 20))" /dev/urandom > "$work/site/big.bin"
  else
    docs=/usr/share/doc/python3.11/html
    while (( $(stat -c %s "$work/site/big.bin" 2>/dev/null || echo 0) < (BIG << 20) )); do
      find -L "$docs" -name '*.html' -print0 | sort -z | xargs -0 cat >> "$work/site/big.bin"
    done
    truncate -s "$((BIG << 20))" "$work/site/big.bin"
  fi
  site="$work/site"
fi
[[ -d "$site" ]] || { echo "no site folder $site (apt-get install python3.11-doc)" >&2; exit 2; }
