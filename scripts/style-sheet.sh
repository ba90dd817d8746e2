#!/usr/bin/env bash
# Makes docs/styles.png, a contact sheet of the access password prompt in every visual style
# (and in the desktop's own look, "Windows"), from the real runtime under Xvfb with the openbox
# window manager, plus docs/style-*.png, three of them on their own for the README.
# Needs a build (scripts/build.sh) and the packages of scripts/setup.sh. BUILD_DIR overrides
# the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

if [ "${1:-}" != "--inner" ]; then
  [ -x "$build/tolvane-runtime" ] || bash scripts/build.sh
  exec xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" --inner
fi

styles=("Windows" "Amakrits" "Amethyst Kamri" "Aqua Graphite" "Aqua Light Slate" "Auric" "Carbon"
        "Charcoal Dark Slate" "Cobalt XEMedia" "Cyan Dusk" "Cyan Night" "Emerald Light Slate"
        "Golden Graphite" "Iceberg Classico" "Lavender Classico" "Metro Black" "Metro Blue"
        "Metro Green" "Ruby Graphite" "Sapphire Kamri" "Slate Classico" "Smokey Quartz Kamri"
        "Turquoise Gray")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openbox --sm-disable >/dev/null 2>&1 & wm=$!
sleep 1

tiles=()
for style in "${styles[@]}"; do
  file=$(echo "$style" | tr 'A-Z ' 'a-z-')
  "$build/tolvane-pack" pack examples/demo/site -o "$work/$file" --root site --index site/index.html \
      --runtime "$build/tolvane-runtime" --set "AppTheme=$style" --set "AppTitle=$style" \
      --set "AppPassword=not this one" >/dev/null
  "$work/$file" 2>/dev/null & pid=$!
  window=""
  for _ in $(seq 1 100); do
    window=$(xdotool search --onlyvisible --name "^$style\$" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "style-sheet: the prompt did not show for $style" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.5
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool type --delay 20 "secret"
  sleep 0.4
  import -window "$window" -frame "$work/$file.png"
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  tiles+=("$work/$file.png")
done
kill "$wm" 2>/dev/null || true

mkdir -p docs
montage "${tiles[@]}" -tile 4x -geometry +14+14 -background "#d9dcdf" docs/styles.png
for pick in carbon metro-blue lavender-classico; do
  cp "$work/$pick.png" "docs/style-$pick.png"
done
echo "Contact sheet: $(pwd)/docs/styles.png"
