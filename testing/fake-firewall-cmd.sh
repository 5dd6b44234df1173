#!/bin/sh
# A stand-in for firewalld's tool: writes each argv to argv.log beside it and answers from files
# there: state (exit code of --state), zone (the default zone), interfaces ("name zone" a line),
# open ("zone port/proto" a line), decline (refuse changes), ignore (accept changes but keep
# nothing).
here="$(dirname "$0")"
printf '%s\n' "$*" >> "$here/argv.log"
zone="$(cat "$here/zone")"
action=""
ports=""
for argument in "$@"; do
  case "$argument" in
    --zone=*) zone="${argument#--zone=}" ;;
    --add-port=*) action=add; ports="$ports ${argument#--add-port=}" ;;
    --permanent) ;;
    *) [ -z "$action" ] && action="$argument" ;;
  esac
done
case "$action" in
  --state) exit "$(cat "$here/state" 2>/dev/null || echo 0)" ;;
  --get-default-zone) echo "$zone"; exit 0 ;;
  --get-zone-of-interface=*)
    line="$(grep "^${action#--get-zone-of-interface=} " "$here/interfaces" 2>/dev/null)" || { echo "no zone"; exit 2; }
    echo "${line#* }"; exit 0 ;;
  --query-port=*) grep -qx "$zone ${action#--query-port=}" "$here/open" 2>/dev/null; exit $? ;;
  add)
    [ -f "$here/decline" ] && { echo "Authorization failed." >&2; exit 11; }
    [ -f "$here/ignore" ] && exit 0
    for port in $ports; do echo "$zone $port" >> "$here/open"; done
    exit 0 ;;
esac
exit 2
