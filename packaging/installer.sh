#!/bin/sh
# Auravindle @VERSION@ for Linux: installs the program for the user who runs it, under ~/.local,
# without root. The files it installs follow this script as a gzip-compressed tar archive.
#
#   sh auravindle-@VERSION@-installer.run [/P | /S] [/UPDATE] [/R] [/ARGS ARGUMENT...]
#   sh auravindle-@VERSION@-installer.run --uninstall
#
# /P tells what it does (the default), /S says nothing but errors. /UPDATE: the running program
# started it and is ending; its files are replaced once it has ended. /R starts the program
# afterwards with the arguments that follow /ARGS. --uninstall ends a running copy, gives the
# PC's sound back to the user's own devices, removes the program's virtual cables and its sign-in
# entry, then takes the installed files, the cache and the folders left empty away.
# The user's settings (~/.local/share/auravindle, where the window keeps its pages' storage) are
# never touched.
set -u
umask 022

VERSION='@VERSION@'
APP_ID='@APP_ID@'
PAYLOAD_SHA256='@PAYLOAD_SHA256@'
PAYLOAD_LINE='@PAYLOAD_LINE@'

quiet=0
update=0
restart=0
uninstall=0

usage() {
  echo "usage: sh $(basename "$0") [/P | /S] [/UPDATE] [/R] [/ARGS ARGUMENT...]"
  echo "       sh $(basename "$0") --uninstall"
}

say() { [ "$quiet" = 1 ] || printf '%s\n' "$*"; }
fail() {
  printf 'Auravindle installer: %s\n' "$*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case $1 in
    /P) quiet=0 ;;
    /S) quiet=1 ;;
    /UPDATE) update=1 ;;
    /R) restart=1 ;;
    /ARGS) shift; break ;;
    --uninstall) uninstall=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; fail "unknown option $1" ;;
  esac
  shift
done
# The program's own arguments, quoted for the shell, for the restart (which may come from the
# exit trap, where "$@" is no longer the script's).
quote() {
  if [ -z "$1" ]; then printf "''"; else printf '%s' "$1" | sed -e "s/'/'\\\\''/g" -e "1s/^/'/" -e "\$s/\$/'/"; fi
}
program_arguments=
for argument in "$@"; do program_arguments="$program_arguments $(quote "$argument")"; done

[ -n "${HOME:-}" ] || fail "HOME is not set, so there is no ~/.local to install into"
bin_dir=$HOME/.local/bin
case ${XDG_DATA_HOME:-} in
  /*) data_dir=$XDG_DATA_HOME ;;
  *) data_dir=$HOME/.local/share ;;
esac
program=$bin_dir/auravindle
entry=$data_dir/applications/$APP_ID.desktop

start_program() { eval "setsid -f \"\$program\" $program_arguments" </dev/null; }

work=
started=0
finish() {
  status=$?
  [ -n "$work" ] && rm -rf "$work"
  # The program ended for this update: whatever happened, the user gets a program back, the
  # new one or, when the install failed, the one that was there.
  if [ "$restart" = 1 ] && [ "$started" = 0 ] && [ -x "$program" ]; then
    start_program
  fi
  exit "$status"
}
trap finish EXIT
trap 'exit 1' HUP INT TERM

work=$(mktemp -d "${TMPDIR:-/tmp}/auravindle-install.XXXXXX") || fail "cannot make a temporary folder"
tail -n "+$PAYLOAD_LINE" "$0" >"$work/payload.tar.gz" || fail "cannot read $0"
sum=$(sha256sum "$work/payload.tar.gz") || fail "cannot check $0"
[ "${sum%% *}" = "$PAYLOAD_SHA256" ] || fail "$0 is damaged (its contents do not match): download it again"
mkdir "$work/files" && tar -xzf "$work/payload.tar.gz" -C "$work/files" --no-same-owner ||
  fail "cannot unpack $0"

# Where a file of the archive goes: bin/ to ~/.local/bin, share/ to the data folder.
destination() {
  case $1 in
    bin/*) printf '%s\n' "$bin_dir/${1#bin/}" ;;
    share/*) printf '%s\n' "$data_dir/${1#share/}" ;;
    *) return 1 ;;
  esac
}

# The archive's files, the program last: a failure part-way leaves the old program whole.
files=$(cd "$work/files" && find . -type f | sed 's|^\./||' | sort | grep -v '^bin/auravindle$'; echo bin/auravindle)

# The running copies of the installed program (one an update replaced shows as deleted).
running_copies() {
  real=$(readlink -f "$program" 2>/dev/null) || real=$program
  for proc in /proc/[0-9]*; do
    case $(readlink "$proc/exe" 2>/dev/null) in
      "$real" | "$real (deleted)") printf '%s\n' "${proc#/proc/}" ;;
    esac
  done
}

# A folder the install made that is empty now goes, and so do its parents that are left empty,
# up to the user's own top folders.
prune() {
  dir=$1
  while [ "$dir" != "$HOME" ] && [ "$dir" != "$HOME/.local" ] && [ "$dir" != "$data_dir" ] && [ "$dir" != / ]; do
    rmdir "$dir" 2>/dev/null || return 0
    dir=$(dirname "$dir")
  done
}

if [ "$uninstall" = 1 ]; then
  restart=0
  # A running copy quits as at sign-out, handing the PC's default devices back.
  # One that has ended but whose parent has not yet taken note of it runs no program any more.
  for pid in $(running_copies); do
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 300); do
      running_copies | grep -qx "$pid" || break
      sleep 0.1
    done
    running_copies | grep -qx "$pid" && fail "Auravindle (process $pid) did not end; quit it, then run this again"
  done
  # The defaults go back where they are still the program's, its cables go, and nothing brings
  # them back at the sound server's next start: else the PC would play into cables no one hears.
  if [ -x "$program" ] && ! "$program" --uninstall-system; then
    say "Auravindle could not give your sound devices back or remove its virtual cables (is the sound server running?)."
  fi
  for file in $files; do
    target=$(destination "$file") || continue
    rm -f "$target"
    prune "$(dirname "$target")"
  done
  # An entry that would start a program no longer there at every sign-in goes with it.
  case ${XDG_CONFIG_HOME:-} in
    /*) autostart=$XDG_CONFIG_HOME/autostart ;;
    *) autostart=$HOME/.config/autostart ;;
  esac
  rm -f "$autostart/$APP_ID.desktop"
  rmdir "$autostart" 2>/dev/null
  case ${XDG_CACHE_HOME:-} in
    /*) rm -rf "$XDG_CACHE_HOME/auravindle" ;;
    *) rm -rf "$HOME/.cache/auravindle" ;;
  esac
  say "Auravindle is removed. Your settings stay in $data_dir/auravindle."
  exit 0
fi

# The running program holds this lock for its whole life (see its single-instance guard).
instance_lock() {
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
    printf '%s\n' "$XDG_RUNTIME_DIR/auravindle.lock"
  else
    printf '%s\n' "/tmp/auravindle-$(id -u)/auravindle.lock"
  fi
}

if [ "$update" = 1 ]; then
  lock=$(instance_lock)
  # Waits for the lock, not for a time: the old program has ended once it is free. A program
  # that hangs on its way out does not hold the update back for ever.
  if [ -e "$lock" ] && ! flock -w 120 "$lock" true; then
    say "Auravindle has not ended yet; installing all the same."
  fi
fi

# The desktop entry starts the program where it is installed.
desktop_exec() {
  printf '%s' "$1" | sed -e 's/[\\"`$]/\\&/g' -e 's/^/"/' -e 's/$/"/' -e 's/\\/\\\\/g' -e 's/%/%%/g'
}
case $program in
  *"
"* | *"	"*) fail "the folder $bin_dir cannot be named in a desktop entry" ;;
esac
exec_line=$(desktop_exec "$program")
sed_replacement=$(printf '%s' "$exec_line" | sed -e 's/[\\&|]/\\&/g')
sed -i "s|^Exec=.*|Exec=$sed_replacement|" "$work/files/share/applications/$APP_ID.desktop" ||
  fail "cannot prepare the desktop entry"

say "Installing Auravindle $VERSION under $HOME/.local"
for file in $files; do
  target=$(destination "$file") || continue
  mode=0644
  [ "$file" = bin/auravindle ] && mode=0755
  # Each file is written beside its place and renamed over it: a running copy keeps its own
  # file, and nothing is ever half written.
  mkdir -p "$(dirname "$target")" &&
    cp "$work/files/$file" "$target.new-$$" &&
    chmod "$mode" "$target.new-$$" &&
    mv -f "$target.new-$$" "$target" || {
    rm -f "$target.new-$$"
    fail "cannot install $target"
  }
done
# Icon lookups notice the theme folder's change and drop a cache made before it.
touch "$data_dir/icons/hicolor" 2>/dev/null || true

say "Installed $program"
if [ "$update" = 1 ]; then
  # The updater left this installer in a folder of its own; nothing else is in it.
  folder=$(cd "$(dirname "$0")" && pwd)
  case ${folder##*/} in
    Auravindle-*-updater-??????) rm -rf "$folder" ;;
  esac
fi
if [ "$restart" = 1 ]; then
  started=1
  start_program || fail "cannot start $program"
else
  say "Start it from your applications menu (Auravindle) or with: $program"
fi
exit 0
__AURAVINDLE_PAYLOAD__
