#!/usr/bin/env bash
# `make run`'s sorting of the program's stderr: the helpers' lines reach the
# log, the program's own the terminal.
set -euo pipefail
sort="$(dirname "$0")/../scripts/run-sort"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
printf '%s\n' \
  "kovra Ridez: signed in" \
  "(kovra_ridez:4242): dbind-WARNING **: 01:02:03.456: AT-SPI: Could not obtain desktop path or name" \
  "(WebKitWebProcess:4250): GStreamer-WARNING **: 01:02:04.000: a media warning" \
  "(kovra_ridez:4242): Gtk-CRITICAL **: 01:02:05.000: a fault of the program's own" |
  "$sort" "$dir/helpers.log" 2>"$dir/terminal"
want_terminal=$'kovra Ridez: signed in\n(kovra_ridez:4242): Gtk-CRITICAL **: 01:02:05.000: a fault of the program\'s own'
want_log=$'(kovra_ridez:4242): dbind-WARNING **: 01:02:03.456: AT-SPI: Could not obtain desktop path or name\n(WebKitWebProcess:4250): GStreamer-WARNING **: 01:02:04.000: a media warning'
status=0
[ "$(cat "$dir/terminal")" = "$want_terminal" ] || { echo "terminal got:"; cat "$dir/terminal"; status=1; }
[ "$(cat "$dir/helpers.log")" = "$want_log" ] || { echo "log got:"; cat "$dir/helpers.log"; status=1; }
exit "$status"
