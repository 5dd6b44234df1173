#!/usr/bin/env bash
# Runs a command inside a desktop session of its own: a virtual X server, a private session
# bus and fresh per-user folders, so desktop tests can run side by side and touch nothing real.
#   scripts/desktop-session.sh COMMAND [ARG...]
set -euo pipefail

home=$(mktemp -d -t vindle-desktop.XXXXXX)
chmod 700 "$home"
xvfb_pid=
session_pid=
cleanup() {
  local status=$?
  set +e
  # Web content processes can outlive the program by a moment and still be writing their
  # caches; end whatever is left of the session before removing its folders.
  [ -n "$session_pid" ] && kill -TERM -- "-$session_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for _ in $(seq 50); do
    rm -rf "$home" 2>/dev/null && break
    sleep 0.1
  done
  [ -e "$home" ] && echo "desktop-session: could not remove $home" >&2
  exit "$status"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the file.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$home/display" 2>"$home/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$home/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$home/xvfb.log" >&2; echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$home/display" ] || { echo "Xvfb did not report its display" >&2; exit 1; }

mkdir -p "$home/data" "$home/cache" "$home/config" "$home/runtime"
chmod 700 "$home/runtime"
export DISPLAY=":$(head -n1 "$home/display")"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
export XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config"
export XDG_RUNTIME_DIR="$home/runtime"
# No accessibility bus runs on the private bus; GTK would only warn about it.
export NO_AT_BRIDGE=1

# setsid gives the session a process group of its own, so cleanup can reach its stragglers.
# The explicit stdin keeps the command's input, which a background job would lose.
setsid dbus-run-session -- "$@" <&0 &
session_pid=$!
wait "$session_pid"
