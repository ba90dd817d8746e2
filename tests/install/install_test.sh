#!/usr/bin/env bash
# Installs the build into scratch prefixes as `cmake --install` does and checks what an author
# relies on: the runtime keeps its empty payload (also when stripped) and carries no debug
# information, the installed packer
# finds the installed runtime with no option after the prefix has been moved, --runtime still
# wins, both programs answer --version, and the man page is well-formed and lists every command.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

trailer=000000000000000054564e4441544100
tail_hex() { tail -c 16 "$1" | od -An -tx1 | tr -d ' \n'; }
# The program image of a publication or runtime: the file without payload and trailer.
image_of() {
  local file=$1 size length
  size=$(stat -c %s "$file")
  length=$(tail -c 16 "$file" | head -c 8 | od -An -tu8 | tr -d ' ')
  head -c $((size - 16 - length)) "$file"
}

demo=$source/examples/demo
version=$(sed -n 's/^project(.*VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ "$("$build/tolvane-pack" --version)" = "tolvane-pack $version" ] || fail "tolvane-pack --version"
for mode in plain strip; do
  prefix=$work/$mode
  flags=()
  [ $mode = strip ] && flags=(--strip)
  cmake --install "$build" --prefix "$prefix" "${flags[@]}" >/dev/null
  runtime=$prefix/libexec/tolvane/tolvane-runtime
  [ -x "$prefix/bin/tolvane-pack" ] || fail "$mode: no bin/tolvane-pack"
  [ -x "$runtime" ] || fail "$mode: no libexec/tolvane/tolvane-runtime"
  [ "$(tail_hex "$runtime")" = $trailer ] || fail "$mode: the installed runtime lost its empty payload"
  if [ $mode = plain ]; then
    cmp -s "$build/tolvane-runtime" "$runtime" || fail "plain: the installed runtime differs from the built one"
  else
    [ "$(stat -c %s "$runtime")" -le "$(stat -c %s "$build/tolvane-runtime")" ] || fail "strip: the runtime grew"
  fi
  # Every publication carries this file: the build leaves it without debug information (kept
  # apart in tolvane-runtime.debug), whatever the build type.
  if readelf -S --wide "$runtime" | grep -qE '\.debug_|\.symtab'; then fail "$mode: the runtime carries debug information"; fi
  for f in share/man/man1/tolvane-pack.1.gz share/doc/tolvane/README.md share/doc/tolvane/examples/demo/tv-config.ini \
           $(grep -o 'docs/[A-Za-z0-9._-]*\.png' "$source/README.md" | sort -u | sed 's|^|share/doc/tolvane/|'); do
    [ -f "$prefix/$f" ] || fail "$mode: $f is not installed"
  done
  [ "$("$runtime" --version)" = "tolvane-runtime $version" ] || fail "$mode: tolvane-runtime --version"

  # A prefix moved as a whole: the packer still takes the runtime installed beside it.
  mv "$prefix" "$prefix-moved"
  prefix=$prefix-moved
  runtime=$prefix/libexec/tolvane/tolvane-runtime
  (cd "$work" && "$prefix/bin/tolvane-pack" pack "$demo/site" -o "pub-$mode" --index site/index.html \
       --config "$demo/tv-config.ini" >/dev/null) || fail "$mode: packing with the installed packer"
  cmp -s <(image_of "$work/pub-$mode") <(image_of "$runtime") || fail "$mode: the publication is not made from the installed runtime"
  "$prefix/bin/tolvane-pack" get "$work/pub-$mode" tvp://site/index.html | grep -q "<html" \
    || fail "$mode: the publication does not serve its start page"
  # The runtime inside a publication leaves --version to the publication's pages.
  # (With no display it gets as far as opening one, and stops there.)
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 "$work/pub-$mode" --version 2>&1 || true)
  [ "$out" = "tolvane-runtime: cannot open the display" ] || fail "$mode: a publication answered --version: $out"
done

# --runtime wins over the installed runtime.
"$work/strip-moved/bin/tolvane-pack" pack "$demo/site" -o "$work/pub-given" --index site/index.html \
    --runtime "$build/tolvane-runtime" >/dev/null
cmp -s <(image_of "$work/pub-given") <(image_of "$build/tolvane-runtime") || fail "--runtime did not win"

# A packer with no runtime beside it or installed with it says where it looked.
mkdir "$work/alone"
cp "$build/tolvane-pack" "$work/alone/"
if out=$("$work/alone/tolvane-pack" pack "$demo/site" -o "$work/pub-none" 2>&1); then fail "packed with no runtime"; fi
[[ "$out" == *"no runtime found: neither $work/alone/tolvane-runtime nor $work/libexec/tolvane/tolvane-runtime exists"* ]] \
  || fail "no runtime: $out"

# The man page: no formatting warnings, and every command of the help text in it.
warnings=$(groff -man -ww -z "$source/docs/tolvane-pack.1" 2>&1)
[ -z "$warnings" ] || fail "the man page: $warnings"
grep -q "^\.TH TOLVANE-PACK 1 .* \"Tolvane $version\"" "$source/docs/tolvane-pack.1" \
  || fail "the man page does not name version $version"
page=$(zcat "$work/plain-moved/share/man/man1/tolvane-pack.1.gz" | groff -man -Tutf8 -P-cbou 2>/dev/null)
commands=$("$build/tolvane-pack" --help | sed -n 's/^  tolvane-pack \([a-z]*\) .*/\1/p')
[ -n "$commands" ] || fail "tolvane-pack --help lists no commands"
for c in $commands; do
  grep -q "tolvane-pack $c" <<<"$page" || fail "the man page does not describe the command $c"
done
echo "install layout, payload, runtime lookup and man page: ok"
