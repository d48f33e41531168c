#!/usr/bin/env bash
# instance.sh HOME PROGRAM [ARGS...]
# Runs one program instance with its own HOME (so its own data folder and
# keyring file) in its own D-Bus session, with gnome-keyring unlocked by the
# test password. A restarted instance given the same HOME finds its keyring.
# The program's process id is written to $HOME/.program.pid.
set -euo pipefail
if [ "${KOVRA_INSTANCE_INNER:-}" != 1 ]; then
  exec env KOVRA_INSTANCE_INNER=1 dbus-run-session -- "$0" "$@"
fi
export HOME="$1"
shift
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
# The keyring daemon keeps its control socket in the runtime folder: a shared
# one would make this instance's daemon find another instance's and leave
# this session without an unlocked keyring.
export XDG_RUNTIME_DIR="$HOME/.run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME/.local/share/keyrings"
eval "$(printf 'kovra-test' | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
. "$(dirname "$0")/../keyring-ready.sh"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
# With KOVRA_NOTIFY_DAEMON set (the python3 that has dbusmock), the session
# gets a mock notification daemon; the bus address goes to $HOME/.bus so a
# test can read the daemon's calls and click its notifications.
if [ -n "${KOVRA_NOTIFY_DAEMON:-}" ]; then
  "$KOVRA_NOTIFY_DAEMON" -m dbusmock --template notification_daemon >"$HOME/.notifyd.log" 2>&1 &
  gdbus wait --session --timeout 20 org.freedesktop.Notifications
  echo "$DBUS_SESSION_BUS_ADDRESS" >"$HOME/.bus"
fi
# The program keeps this process id, so a test can wait for its end.
echo $$ >"$HOME/.program.pid"
# What the program prints goes on to the driver as before, and to a file a
# test can read (GTK's warnings, for one).
exec "$@" 2> >(tee -a "$HOME/.program.err" >&2)
