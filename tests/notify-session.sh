#!/usr/bin/env bash
# Runs a test binary inside a private D-Bus session, where the notifier's
# tests start and stop mock notification daemons of their own.
set -euo pipefail
if [ "${KOVRA_NOTIFY_INNER:-}" != 1 ]; then
  exec env KOVRA_NOTIFY_INNER=1 dbus-run-session -- "$0" "$@"
fi
export KOVRA_NOTIFY_SESSION=1
"$@"
