#!/usr/bin/env bash
# Builds the Debian package (build/package/tolvane_VERSION_ARCH.deb) and checks it the way a
# fresh machine would use it: asks apt to resolve it against the package lists with nothing
# installed (a simulation), unpacks it into a scratch root (dpkg-deb -x, no root rights or
# chroot needed), packs the demo publication that the package ships with the packer from that
# root and no --runtime, and opens the result under Xvfb until its start page has loaded.
# Install the package itself with: sudo apt install ./build/package/tolvane_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
rm -rf build/package
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/package/tolvane_*.deb)
echo "package: $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The library dependencies are the ones dpkg-shlibdeps found in the binaries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libpcre2-8-0 zlib1g libsodium23 libacl1 libc6 libpoppler-glib8; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done
echo "depends: $depends"
# What apt would do on a fresh machine: the same package lists, but nothing installed yet.
if command -v apt-get >/dev/null && compgen -G "/var/lib/apt/lists/*Packages*" >/dev/null; then
  : >"$work/empty-status"
  apt-get install -s -o Dir::State::status="$work/empty-status" "./$deb" >"$work/apt.log" 2>&1 \
    || { tail -20 "$work/apt.log" >&2; fail "apt cannot install the package on a fresh machine"; }
  for p in tolvane libwebkit2gtk-4.1-0 gstreamer1.0-plugins-good; do
    grep -q "^Inst $p " "$work/apt.log" || fail "apt would not install $p with the package"
  done
  echo "apt on a fresh machine would install $(grep -c '^Inst ' "$work/apt.log") packages with it"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
pack=$root/usr/bin/tolvane-pack
runtime=$root/usr/libexec/tolvane/tolvane-runtime
[ "$(tail -c 16 "$runtime" | od -An -tx1 | tr -d ' \n')" = 000000000000000054564e4441544100 ] \
  || fail "the packaged runtime lost its empty payload"
"$pack" --version
"$runtime" --version
zcat "$root/usr/share/man/man1/tolvane-pack.1.gz" | grep -q '^\.TH TOLVANE-PACK 1' || fail "no man page"

cp -r "$root/usr/share/doc/tolvane/examples/demo" "$work/demo"
(cd "$work/demo" && "$pack" pack site -o ../book --index site/index.html --config tv-config.ini \
     --set AppTitle="Packaged demo")
size=$(stat -c %s "$runtime")
cmp -s -n $((size - 16)) "$runtime" "$work/book" || fail "the publication is not built on the packaged runtime"
[ "$("$pack" settings "$work/book" | grep '^AppTitle=')" = "AppTitle=Packaged demo" ] || fail "settings"
"$pack" get "$work/book" tvp://site/index.html | grep -q "<html" || fail "the start page is not served"

# Open it: the runtime reports the start page's load on its diagnostics line.
xvfb-run -a -s "-screen 0 1280x900x24" bash -c '
  TOLVANE_DIAGNOSTICS=1 "$1" 2>"$2" & pid=$!
  for _ in $(seq 1 1200); do
    grep -q "load-finished main" "$2" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  grep -q "load-finished main" "$2" || { kill $pid 2>/dev/null; cat "$2" >&2; exit 1; }
  kill -TERM $pid
  wait $pid' _ "$work/book" "$work/run.log" || fail "the packed demo did not show its start page"
echo "the package installs, packs the demo and the demo opens: ok"
