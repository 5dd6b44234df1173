#!/bin/sh
# A stand-in for firewalld's tool: writes each argv to argv.log beside it and answers from files
# there: state (exit code of --state), zone, open (one port/proto a line), decline (refuse
# changes), ignore (accept changes but keep nothing).
here="$(dirname "$0")"
printf '%s\n' "$*" >> "$here/argv.log"
case "$1" in
  --state) exit "$(cat "$here/state" 2>/dev/null || echo 0)" ;;
  --get-default-zone) cat "$here/zone"; exit 0 ;;
  --query-port=*) grep -qx "${1#--query-port=}" "$here/open" 2>/dev/null; exit $? ;;
  --add-port=*)
    [ -f "$here/decline" ] && { echo "Authorization failed." >&2; exit 11; }
    [ -f "$here/ignore" ] && exit 0
    for argument in "$@"; do
      case "$argument" in --add-port=*) echo "${argument#--add-port=}" >> "$here/open" ;; esac
    done
    exit 0 ;;
esac
exit 2
