#!/usr/bin/env bash
# Runs a command inside a desktop session of its own: a virtual X server, a private session
# bus and fresh per-user folders, so desktop tests can run side by side and touch nothing real.
# With --wayland the display is a headless weston instead, with no X server at all; weston draws
# on the CPU and lets its screenshot client (weston-screenshooter) take pictures. With --seat
# MODULE weston also loads that test seat module, whose socket the command finds in
# VINDLE_WESTON_SEAT.
#   scripts/desktop-session.sh [--wayland [--seat MODULE]] COMMAND [ARG...]
set -euo pipefail

wayland=
seat_module=
[ "${1:-}" = --wayland ] && { wayland=1; shift; }
[ -n "$wayland" ] && [ "${1:-}" = --seat ] && { seat_module=$2; shift 2; }

home=$(mktemp -d -t vindle-desktop.XXXXXX)
chmod 700 "$home"
display_pid=
session_pid=
cleanup() {
  local status=$?
  set +e
  # Web content processes can outlive the program by a moment and still be writing their
  # caches; end whatever is left of the session before removing its folders.
  [ -n "$session_pid" ] && kill -TERM -- "-$session_pid" 2>/dev/null
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null && wait "$display_pid" 2>/dev/null
  [ "$status" -ne 0 ] && [ -s "$home/weston.log" ] && { echo "--- weston's log:" >&2; tail -n 30 "$home/weston.log" >&2; }
  for _ in $(seq 50); do
    rm -rf "$home" 2>/dev/null && break
    sleep 0.1
  done
  [ -e "$home" ] && echo "desktop-session: could not remove $home" >&2
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$home/data" "$home/cache" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
export XDG_RUNTIME_DIR="$home/runtime"

if [ -n "$wayland" ]; then
  modules=()
  if [ -n "$seat_module" ]; then
    export VINDLE_WESTON_SEAT="$XDG_RUNTIME_DIR/test-seat"
    modules=(--modules="$seat_module")
  fi
  # --debug is what lets a client take screenshots.
  weston --backend=headless-backend.so --use-pixman --width=1280 --height=1024 --socket=wayland-test \
    --no-config --idle-time=0 --debug "${modules[@]}" >"$home/weston.log" 2>&1 &
  display_pid=$!
  for _ in $(seq 200); do
    [ -S "$XDG_RUNTIME_DIR/wayland-test" ] && { [ -z "$seat_module" ] || [ -S "$VINDLE_WESTON_SEAT" ]; } && break
    kill -0 "$display_pid" 2>/dev/null || { echo "weston did not start" >&2; exit 1; }
    sleep 0.05
  done
  [ -S "$XDG_RUNTIME_DIR/wayland-test" ] || { echo "weston did not open its socket" >&2; exit 1; }
  unset DISPLAY
  export WAYLAND_DISPLAY=wayland-test GDK_BACKEND=wayland
else
  # Xvfb picks a free display number itself and writes it to the file.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
  display_pid=$!
  for _ in $(seq 100); do
    [ -s "$home/display" ] && break
    kill -0 "$display_pid" 2>/dev/null || { cat "$home/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
    sleep 0.05
  done
  [ -s "$home/display" ] || { echo "Xvfb did not report its display" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$home/display")"
  export GDK_BACKEND=x11
  unset WAYLAND_DISPLAY
fi

export XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
# No accessibility bus runs on the private bus; GTK would only warn about it.
export NO_AT_BRIDGE=1

# setsid gives the session a process group of its own, so cleanup can reach its stragglers.
# The explicit stdin keeps the command's input, which a background job would lose.
setsid dbus-run-session -- "$@" <&0 &
session_pid=$!
wait "$session_pid"
