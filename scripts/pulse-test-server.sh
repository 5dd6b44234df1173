#!/usr/bin/env bash
# A private PulseAudio server for the system tests: its own folder (runtime, state, config),
# none of the user's or the system's configuration, no real sound card, and a few null sinks
# with human names (each brings its monitor source). Works as root.
#
#   scripts/pulse-test-server.sh start   starts it and prints the environment to use, e.g.
#                                        eval "$(scripts/pulse-test-server.sh start)"
#   scripts/pulse-test-server.sh start desk
#                                        the same with two plain devices to run the program on
#   scripts/pulse-test-server.sh stop    stops it and removes its folder
#
# VINDLE_PULSE_EXTRA_PA holds further lines for the server's start-up script (modules a test
# needs, an .include of a file under test).
#
# The folder is per checkout (VINDLE_PULSE_DIR overrides it), so checkouts never share one.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${VINDLE_PULSE_DIR:-${TMPDIR:-/tmp}/auravindle-pulse-$(id -u)-$(printf '%s' "$root" | md5sum | cut -c1-8)}"
socket="$dir/native"

# The devices the tests expect: two playback devices at the two common rates, one of them a
# virtual cable whose monitor is its capture end, and a plain headset. First the restore modules a
# desktop's default.pa loads, so that the server remembers streams' volumes and devices as there.
write_script() {
  cat >"$dir/server.pa" <<EOF
load-module module-device-restore
load-module module-stream-restore
load-module module-card-restore
EOF
  if [ "$1" = desk ]; then
    cat >>"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=virtual_speakers rate=48000 channels=2 sink_properties="device.description='Virtual Speakers'"
load-module module-null-sink sink_name=virtual_headphones rate=48000 channels=2 sink_properties="device.description='Virtual Headphones'"
set-default-sink virtual_speakers
EOF
  else
    cat >>"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=studio_speakers rate=48000 channels=2 sink_properties="device.description='Studio Speakers'"
load-module module-null-sink sink_name=loop_cable_1 rate=44100 channels=2 sink_properties="device.description='Speakers (Loop Cable 1)'"
load-module module-null-sink sink_name=usb_headset rate=48000 channels=2 sink_properties="device.description='Headphones (USB Headset)'"
set-default-sink studio_speakers
EOF
  fi
  cat >"$dir/daemon.conf" <<EOF
daemonize = no
exit-idle-time = -1
flat-volumes = no
default-sample-rate = 48000
EOF
  if [ -n "${VINDLE_PULSE_EXTRA_PA:-}" ]; then
    printf '%s\n' "$VINDLE_PULSE_EXTRA_PA" >>"$dir/server.pa"
  fi
  printf 'autospawn = no\n' >"$dir/client.conf"
}

server_env() {
  echo "export PULSE_SERVER='unix:$socket'"
  echo "export PULSE_CLIENTCONFIG='$dir/client.conf'"
}

running_pid() {
  [ -f "$dir/pid" ] || return 1
  local pid
  pid="$(cat "$dir/pid")"
  kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

stop() {
  local pid
  if pid="$(running_pid)"; then
    kill "$pid"
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
  fi
  rm -rf "$dir"
}

start() {
  command -v pulseaudio >/dev/null || { echo "pulseaudio is not installed (scripts/deps.sh test)" >&2; exit 1; }
  stop
  mkdir -p "$dir/runtime" "$dir/state" "$dir/home/.config"
  chmod 700 "$dir" "$dir/runtime"
  write_script "$1"
  # Everything the daemon would read from the user or the system points into our folder;
  # PULSE_CONFIG replaces /etc/pulse/daemon.conf, -n -F replaces default.pa. No D-Bus: it must
  # not find, or launch, a session bus.
  env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/no-bus" HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_RUNTIME_DIR="$dir/runtime" \
    PULSE_RUNTIME_PATH="$dir/runtime/pulse" PULSE_STATE_PATH="$dir/state" PULSE_CONFIG="$dir/daemon.conf" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --system=no --use-pid-file=no --exit-idle-time=-1 \
    --log-target=stderr </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 100); do
    if PULSE_SERVER="unix:$socket" PULSE_CLIENTCONFIG="$dir/client.conf" pactl info >/dev/null 2>&1; then
      server_env
      return 0
    fi
    running_pid >/dev/null || break
    sleep 0.1
  done
  echo "the test sound server did not start; its log:" >&2
  cat "$dir/server.log" >&2 || true
  stop
  exit 1
}

case "${1:-}" in
  start) start "${2:-tests}" ;;
  stop) stop ;;
  *) echo "usage: $0 start [tests|desk] | stop" >&2; exit 2 ;;
esac
