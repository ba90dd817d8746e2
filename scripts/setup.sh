#!/usr/bin/env bash
# Installs the Debian packages a tier needs (only the missing ones). Runs as root, or through
# sudo when it is there. Tiers, each for one kind of work:
#   build     building the runtime and the packer, and running a publication (scripts/demo.sh)
#   headless  running a publication with no display: Xvfb, a window manager, the screenshot
#   tests     the test suite (scripts/test.sh): googletest, the window tests' tools, the
#             independent archive tools, Wayland, sound, the package check, clang-format
#   bench     the benchmarks and the fuzzers: Google Benchmark, libzip and zim-tools (baselines),
#             clang
#   all       every tier (the default)
# Several tiers may be named: bash scripts/setup.sh build headless
set -euo pipefail

build=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libpcre2-dev libdeflate-dev libisal-dev libsodium-dev libacl1-dev libxml2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libpoppler-glib-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  media-types shared-mime-info libsqlite3-dev librsvg2-common libzstd-dev
)
headless=(xvfb xauth openbox xdotool imagemagick)
tests=(
  libgtest-dev libgmock-dev clang-format python3
  x11-utils wmctrl weston dbus-daemon
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
  zip unzip p7zip-full zstd python3-nacl sox pulseaudio pulseaudio-utils
  dpkg-dev fakeroot file desktop-file-utils libglib2.0-bin
  at-spi2-core python3-pyatspi lintian
)
bench=(libbenchmark-dev libzip-dev clang libclang-rt-14-dev zim-tools p7zip-full)

[ $# -eq 0 ] && set -- all
packages=()
for tier in "$@"; do
  case "$tier" in
    build) packages+=("${build[@]}") ;;
    headless) packages+=("${headless[@]}") ;;
    tests) packages+=("${build[@]}" "${headless[@]}" "${tests[@]}") ;;
    bench) packages+=("${build[@]}" "${bench[@]}") ;;
    all) packages+=("${build[@]}" "${headless[@]}" "${tests[@]}" "${bench[@]}") ;;
    *) echo "setup.sh: unknown tier \"$tier\" (build, headless, tests, bench, all)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
