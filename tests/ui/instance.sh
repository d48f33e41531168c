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
# The program keeps this process id, so a test can wait for its end.
echo $$ >"$HOME/.program.pid"
exec "$@"
