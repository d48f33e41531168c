#!/usr/bin/env bash
# no_display.sh PROGRAM: without a display the program says so in one line on
# standard error and ends with code 101, before it makes anything.
set -uo pipefail
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
err="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "$1" 2>&1 >/dev/null)"
rc=$?
[ "$rc" -eq 101 ] || { echo "exit code $rc, expected 101"; exit 1; }
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || { echo "expected one line, got: $err"; exit 1; }
case "$err" in
  "kovra Ridez could not start: "*) ;;
  *) echo "unexpected message: $err"; exit 1 ;;
esac
[ ! -e "$home/.local/share/com.dalvem.kovra.ridez" ] || { echo "the data folder was made"; exit 1; }
