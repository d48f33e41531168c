# Sourced after `gnome-keyring-daemon --unlock` has started: starts its
# components and waits until the daemon owns
# the Secret Service name and its default keyring is unlocked. A call that
# comes earlier makes D-Bus start a second daemon without the password, which
# then asks a prompter for the locked keyring. Asking whether the name has an
# owner never starts anything.
keyring_ready() {
  local i
  # The daemon names its control folder only when it is not the usual one in
  # the runtime folder.
  local control="${GNOME_KEYRING_CONTROL:-${XDG_RUNTIME_DIR:-}/keyring}"
  # A --start before the unlocking daemon has its control socket starts a
  # second daemon without the password.
  for i in $(seq 1 600); do
    [ -S "$control/control" ] && break
    sleep 0.1
  done
  # Finding the running daemon, it writes "discover_other_daemon: 1" to
  # stderr without a line break, which glued onto the next line printed; the
  # rest of what it says there is passed on.
  eval "$(gnome-keyring-daemon --start --components=secrets \
            2> >(grep -v '^discover_other_daemon: ' >&2))"
  export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  for i in $(seq 1 600); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q 'boolean true'; then
      break
    fi
    sleep 0.1
  done
  for i in $(seq 1 600); do
    if dbus-send --session --print-reply --dest=org.freedesktop.secrets \
         /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
         string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null | grep -q 'boolean false'; then
      return 0
    fi
    sleep 0.1
  done
  echo "the test keyring did not come up unlocked" >&2
  return 1
}
keyring_ready
