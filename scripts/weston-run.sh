#!/usr/bin/env bash
# Runs a command on a private Wayland compositor, as xvfb-run does for X11: weston's headless
# backend on a socket of its own, WAYLAND_DISPLAY set, DISPLAY unset and GTK told to use
# Wayland. The command's exit code is the script's.
#   bash scripts/weston-run.sh ctest --test-dir build -L wayland
set -euo pipefail
runtime_dir=$(mktemp -d)  # 0700, as Wayland's runtime folder must be
export XDG_RUNTIME_DIR=$runtime_dir
socket=wayland-tolvane
weston --backend=headless-backend.so --socket="$socket" --idle-time=0 --width=1280 --height=1024 \
  >"$runtime_dir/weston.log" 2>&1 &
weston_pid=$!
trap 'kill "$weston_pid" 2>/dev/null || true; wait "$weston_pid" 2>/dev/null || true; rm -rf "$runtime_dir"' EXIT
for _ in $(seq 100); do
  [ -S "$runtime_dir/$socket" ] && break
  kill -0 "$weston_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime_dir/$socket" ]; then
  echo "weston-run: weston did not start" >&2
  cat "$runtime_dir/weston.log" >&2
  exit 1
fi
env -u DISPLAY WAYLAND_DISPLAY="$socket" GDK_BACKEND=wayland "$@"
