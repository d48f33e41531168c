# Sourced after gnome-keyring-daemon has started: waits until the default
# keyring is there and unlocked. The daemon makes the login keyring after it
# answers, and a store call that comes first asks a prompter for a new one.
keyring_ready() {
  local i
  for i in $(seq 1 300); do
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
