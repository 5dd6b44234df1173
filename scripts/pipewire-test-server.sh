#!/usr/bin/env bash
# A private PipeWire server with its PulseAudio server (pipewire-pulse) and session manager
# (wireplumber), for running the system tests against PipeWire as most Linux desktops do: its
# own folder (runtime, state, config), a private session bus, none of the user's or the
# system's running servers, no real sound card, and the same null sinks with human names as
# scripts/pulse-test-server.sh. Works as root.
#
#   scripts/pipewire-test-server.sh start   starts it and prints the environment to use, e.g.
#                                           eval "$(scripts/pipewire-test-server.sh start)"
#   scripts/pipewire-test-server.sh stop    stops it and removes its folder
#
# The folder is per checkout (VINDLE_PIPEWIRE_DIR overrides it), so checkouts never share one.
# VINDLE_PIPEWIRE_CONFIG names the configuration folder the servers read (a test's user
# configuration under test); by default an empty one in the folder.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${VINDLE_PIPEWIRE_DIR:-${TMPDIR:-/tmp}/auravindle-pipewire-$(id -u)-$(printf '%s' "$root" | md5sum | cut -c1-8)}"
socket="$dir/runtime/pulse/native"
config="${VINDLE_PIPEWIRE_CONFIG:-$dir/home/.config}"

server_env() {
  echo "export PULSE_SERVER='unix:$socket'"
  echo "export PULSE_CLIENTCONFIG='$dir/client.conf'"
  # The native clients (the program's PipeWire device host) find the same server.
  echo "export PIPEWIRE_RUNTIME_DIR='$dir/runtime'"
}

# The processes this script started: the session bus runner and the three servers under it.
stop() {
  local pid
  for name in wireplumber pipewire-pulse pipewire session; do
    [ -f "$dir/$name.pid" ] || continue
    pid="$(cat "$dir/$name.pid")"
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  done
  rm -rf "$dir"
}

# The devices the tests expect, as in scripts/pulse-test-server.sh.
add_devices() {
  local pactl_env=(env PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf")
  "${pactl_env[@]}" pactl load-module module-null-sink sink_name=studio_speakers rate=48000 channels=2 \
    "sink_properties=\"device.description='Studio Speakers'\"" >/dev/null
  "${pactl_env[@]}" pactl load-module module-null-sink sink_name=loop_cable_1 rate=44100 channels=2 \
    "sink_properties=\"device.description='Speakers (Loop Cable 1)'\"" >/dev/null
  "${pactl_env[@]}" pactl load-module module-null-sink sink_name=usb_headset rate=48000 channels=2 \
    "sink_properties=\"device.description='Headphones (USB Headset)'\"" >/dev/null
  "${pactl_env[@]}" pactl set-default-sink studio_speakers
  # The sinks appear once the session manager has set them up (generous: a busy small machine).
  for _ in $(seq 300); do
    [ "$("${pactl_env[@]}" pactl list short sinks | wc -l)" -ge 3 ] && return 0
    sleep 0.1
  done
  echo "the PipeWire test server did not make its devices" >&2
  return 1
}

start() {
  for program in pipewire pipewire-pulse wireplumber dbus-run-session; do
    command -v "$program" >/dev/null || { echo "$program is not installed (scripts/deps.sh test)" >&2; exit 1; }
  done
  stop
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home/.config"
  chmod 700 "$dir" "$dir/runtime"
  printf 'autospawn = no\n' >"$dir/client.conf"
  # Everything the servers would read from the user or the system points into our folder; a
  # session bus of their own (wireplumber needs one), never the user's.
  env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u PULSE_SERVER -u PIPEWIRE_REMOTE HOME="$dir/home" \
    XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$dir/state" XDG_RUNTIME_DIR="$dir/runtime" \
    PIPEWIRE_RUNTIME_DIR="$dir/runtime" \
    dbus-run-session -- sh -c '
      pipewire >"$0/pipewire.log" 2>&1 & echo $! >"$0/pipewire.pid"
      for _ in $(seq 300); do [ -S "$0/runtime/pipewire-0" ] && break; sleep 0.1; done
      pipewire-pulse >"$0/pipewire-pulse.log" 2>&1 & echo $! >"$0/pipewire-pulse.pid"
      wireplumber >"$0/wireplumber.log" 2>&1 & echo $! >"$0/wireplumber.pid"
      wait' "$dir" </dev/null >"$dir/session.log" 2>&1 &
  echo $! >"$dir/session.pid"
  for _ in $(seq 300); do
    if PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf" pactl info >/dev/null 2>&1; then
      if add_devices; then
        server_env
        return 0
      fi
      break
    fi
    sleep 0.1
  done
  echo "the PipeWire test server did not start; its logs:" >&2
  cat "$dir"/*.log >&2 || true
  stop
  exit 1
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start | stop" >&2; exit 2 ;;
esac
