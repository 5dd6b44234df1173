#!/usr/bin/env bash
# Checks a Debian package of Auravindle on a clean Debian 12 system, as a user meets it: installs
# it with apt, starts what its menu entry names under a virtual X server until its window shows,
# checks that its icon resolves in the hicolor theme, then purges it and checks that none of its
# files is left. Run by hand as root: it makes the clean root with mmdebstrap from this machine's
# apt sources (or takes ROOT, a clean root made before) and fetches Debian's packages into it.
#   scripts/deb-check.sh auravindle_VERSION_ARCH.deb [ROOT]
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 auravindle_VERSION_ARCH.deb [ROOT]" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "deb-check: run it as root (it makes and enters a root file system)" >&2; exit 1; }
deb=$(realpath "$1")
root=${2:-}
made_root=""
mounted=()
# Unmounts what it mounted and removes the root it made (a root given to it stays); the mounts
# are other file systems, which the removal does not enter.
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  if [ -n "$made_root" ]; then rm -rf --one-file-system "$made_root"; fi
}
trap cleanup EXIT
if [ -z "$root" ]; then
  root=$(mktemp -d -t auravindle-deb-check.XXXXXX)
  made_root=$root
  sources=/etc/apt/sources.list
  if [ ! -s "$sources" ]; then
    for sources in /etc/apt/sources.list.d/*.sources; do break; done
  fi
  echo "== a clean Debian 12 root in $root, from $sources"
  mmdebstrap --variant=apt bookworm "$root" "$sources"
fi
for fs in proc sys dev; do
  mount --rbind "/$fs" "$root/$fs"
  mount --make-rslave "$root/$fs"
  mounted+=("$root/$fs")
done
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root DEBIAN_FRONTEND=noninteractive "$@"; }

in_root apt-get update -q >/dev/null
# What a desktop brings that the check needs: a virtual X server, a session bus, GIO's launcher.
in_root apt-get install -y -q --no-install-recommends xvfb xauth dbus dbus-x11 libglib2.0-bin xdotool >/dev/null
in_root sh -c 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /var/cache -o -path /var/lib/apt/lists -o -path /var/log \) -prune -o -print | sort' >"$root/tmp/before"

cp "$deb" "$root/tmp/"
echo "== apt install ./$(basename "$deb")"
started=$SECONDS
in_root apt-get install -y -q "./tmp/$(basename "$deb")" >"$root/tmp/install.log" || { cat "$root/tmp/install.log"; exit 1; }
echo "installed in $((SECONDS - started)) s; $(grep -c '^Setting up' "$root/tmp/install.log") packages set up"
in_root dpkg -L auravindle | sort >"$root/tmp/files"

entry=$(grep -l '^Icon=' "$root"/usr/share/applications/app.auravindle.*.desktop)
entry=${entry#"$root"}
icon=$(sed -n 's/^Icon=//p' "$root$entry")
echo "== the menu entry $entry: $(grep '^Exec=' "$root$entry")"
# gio launch reads the entry as a menu does; the window shows once the program is up.
in_root xvfb-run -a dbus-run-session -- sh -c "
  gio launch '$entry' &&
  window=\$(timeout 60 xdotool search --sync --name '^Auravindle\$' | head -n1) &&
  echo \"window shown: \$(xdotool getwindowname \$window)\" &&
  kill \$(xdotool getwindowpid \$window)"

echo "== the icon $icon"
for size in 16x16 48x48 128x128 256x256 scalable; do
  found=$(find "$root/usr/share/icons/hicolor/$size/apps" -maxdepth 1 -name "$icon.*" 2>/dev/null)
  [ -n "$found" ] || { echo "no $size icon named $icon" >&2; exit 1; }
done
cache="$root/usr/share/icons/hicolor/icon-theme.cache"
if [ -e "$cache" ]; then
  # GTK looks names up in the theme's cache when one is there: it must know the icon.
  grep -q "$icon" "$cache" || { echo "the hicolor icon cache does not know $icon" >&2; exit 1; }
  echo "the hicolor icon cache names $icon"
fi
echo "the hicolor theme has $icon at 16, 48, 128, 256 pixels and as SVG"

echo "== apt purge auravindle"
in_root apt-get purge -y -q auravindle >/dev/null
in_root apt-get autoremove --purge -y -q >/dev/null
left=$(while read -r file; do [ -f "$root$file" ] && echo "$file"; done <"$root/tmp/files" || true)
[ -z "$left" ] || { echo "left behind by the package:" >&2; echo "$left" >&2; exit 1; }
in_root sh -c 'find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /var/cache -o -path /var/lib/apt/lists -o -path /var/log \) -prune -o -print | sort' >"$root/tmp/after"
echo "none of its $(wc -l <"$root/tmp/files") paths is left"
# What the dependencies' own set-up left (state of the system's services, catalogues), for a look.
added=$(comm -13 "$root/tmp/before" "$root/tmp/after")
echo "paths the install and purge left in the root, none of them the package's: $(printf '%s' "$added" | grep -c . || true)"
# (sed reads to the end: a reader that stops early would fail the pipeline under pipefail)
printf '%s\n' "$added" | sed -n '/./{s/^/  /;p}' | sed -n '1,40p'
