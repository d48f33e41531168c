#!/usr/bin/env bash
# Runs a test binary inside a private D-Bus session with an unlocked
# gnome-keyring, so the Secret Service store is tested for real.
set -euo pipefail
if [ "${KOVRA_KEYCHAIN_INNER:-}" != 1 ]; then
  exec env KOVRA_KEYCHAIN_INNER=1 dbus-run-session -- "$0" "$@"
fi
export KOVRA_KEYCHAIN_SESSION=1
# No display: an unlock prompt fails at once instead of waiting for a user.
unset DISPLAY WAYLAND_DISPLAY
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
# A runtime folder of its own, so the keyring daemon never finds another
# session's daemon by its control socket.
export XDG_RUNTIME_DIR="$HOME/.run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
mkdir -p "$HOME/.local/share/keyrings"
eval "$(printf 'kovra-test' | gnome-keyring-daemon --unlock --components=secrets)"
. "$(dirname "$0")/keyring-ready.sh"
"$@"
