#!/usr/bin/env bash
# Installs the Debian packages a group of jobs needs, only those missing (sudo when not root).
#   scripts/deps.sh build|run|virtual-display|package|test|fuzz ...
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo "cmake ninja-build g++ pkg-config nlohmann-json3-dev libfmt-dev libgtest-dev libbenchmark-dev libbrotli-dev libsodium-dev libpulse-dev libpipewire-0.3-dev libunistring-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libweston-10-dev libsndfile1-dev libcpp-httplib-dev libcurl4-openssl-dev libzip-dev zlib1g-dev libqrencode-dev" ;;
    run) echo "pulseaudio pulseaudio-utils" ;;
    virtual-display) echo "xvfb xauth" ;;
    # scripts/package.sh: the release stamp, the ZIP and its signature, the Debian package.
    package) echo "binutils git python3 zip minisign dpkg-dev" ;;
    # Debian's nodejs and npm only where no node is on the machine yet (it may have a newer one).
    # Mesa's software GL (libgl1-mesa-dri) lets the window tests composite without a GPU. weston
    # is the headless Wayland desktop of the Wayland window test, xfce4-panel the real tray of the
    # window tests (its systray shows StatusNotifierItems). pipewire-jack (pw-jack) with jackd2's example
    # clients plays as a JACK program through PipeWire.
    test) echo "weston xfce4-panel pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber pipewire-jack jackd2 mpv sox python3 iproute2 xvfb dbus xdotool libgl1-mesa-dri zbar-tools librsvg2-bin chromium-headless-shell minisign openssl desktop-file-utils appstream zip dpkg-dev$(command -v npm >/dev/null || echo " nodejs npm")" ;;
    fuzz) echo "clang libclang-rt-dev" ;;
    *) echo "unknown package group: $1" >&2; exit 2 ;;
  esac
}

wanted=()
for group in "$@"; do
  # Taken apart from the loop: a failed $(...) in a for list would not stop the script.
  packages=$(packages_for "$group") || exit
  for pkg in $packages; do wanted+=("$pkg"); done
done

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
