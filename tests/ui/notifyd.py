"""The mock notification daemon of one program instance, on that instance's
private session bus (its address in $HOME/.bus of the instance).

  notifyd.py ADDRESS calls       the Notify calls so far, as JSON lines of
                                 {"id", "app", "summary", "body", "actions"}
  notifyd.py ADDRESS click ID    the daemon says its notification ID was
                                 clicked: ActionInvoked(ID, "default")
"""
import json
import sys

import dbus

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"


def main():
    bus = dbus.bus.BusConnection(sys.argv[1])
    mock = dbus.Interface(bus.get_object(NAME, PATH), MOCK)
    if sys.argv[2] == "calls":
        # The template numbers its notifications from 1 in the order of the
        # calls, when the caller does not replace one of its own.
        given = 0
        for _, method, args in mock.GetCalls():
            if method != "Notify":
                continue
            app, replaces, _icon, summary, body, actions = (args[i] for i in range(6))
            if int(replaces) == 0:
                given += 1
            print(json.dumps({
                "id": int(replaces) or given,
                "app": str(app),
                "summary": str(summary),
                "body": str(body),
                "actions": [str(a) for a in actions],
            }))
    elif sys.argv[2] == "click":
        mock.EmitSignal(NAME, "ActionInvoked", "us",
                        [dbus.UInt32(int(sys.argv[3])), "default"])
    else:
        sys.exit("unknown request " + sys.argv[2])


main()
