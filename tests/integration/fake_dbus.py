"""Fake desktop services on a D-Bus session bus, for the integration tests (needs python3-gi)."""

import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class BusConnection:
    """A private connection to the bus at `address`, with a GLib main loop on its own thread."""

    def __init__(self, address):
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.context.push_thread_default()
        try:
            self.conn = Gio.DBusConnection.new_for_address_sync(
                address,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        finally:
            self.context.pop_thread_default()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.context.push_thread_default()
        self.loop.run()

    def on_loop(self, fn):
        """Runs `fn` on the connection's loop thread and waits for its result."""
        result = {}
        done = threading.Event()

        def call():
            try:
                result["value"] = fn()
            except Exception as e:  # handed back to the caller
                result["error"] = e
            done.set()
            return False

        self.context.invoke_full(GLib.PRIORITY_DEFAULT, call)
        if not done.wait(10):
            raise TimeoutError("bus loop did not answer")
        if "error" in result:
            raise result["error"]
        return result.get("value")

    def call(self, name, path, interface, method, params=None, reply_type=None, timeout_ms=5000):
        return self.conn.call_sync(name, path, interface, method, params,
                                   GLib.VariantType.new(reply_type) if reply_type else None,
                                   Gio.DBusCallFlags.NONE, timeout_ms, None).unpack()

    def get_property(self, name, path, interface, prop):
        return self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", (interface, prop)), "(v)")[0]

    def close(self):
        try:
            self.conn.close_sync(None)
        except GLib.Error:
            pass
        self.loop.quit()
        self.thread.join(5)


class StatusNotifierWatcher:
    """org.kde.StatusNotifierWatcher that records the items that register."""

    def __init__(self, address):
        self.bus = BusConnection(address)
        self.items = []  # (sender, service or path)
        self.cond = threading.Condition()
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.bus.on_loop(lambda: self.bus.conn.register_object(
            "/StatusNotifierWatcher", node.interfaces[0], self._method, self._property, None))
        self._own()

    def forget_items(self):
        """Forgets the items registered so far (their program ended)."""
        with self.cond:
            self.items.clear()

    def _own(self):
        self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)),
                      "(u)")

    def _method(self, conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            with self.cond:
                self.items.append((sender, service))
                self.cond.notify_all()
        invocation.return_value(None)

    def _property(self, conn, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [s for _, s in self.items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def count(self):
        """How many registrations have arrived so far."""
        with self.cond:
            return len(self.items)

    def wait_count(self, count, timeout):
        """True once `count` registrations have arrived, False after `timeout` seconds."""
        with self.cond:
            return self.cond.wait_for(lambda: len(self.items) >= count, timeout)

    def wait_item(self, timeout=20):
        """The first registered item as (bus name, object path)."""
        with self.cond:
            if not self.cond.wait_for(lambda: self.items, timeout):
                raise TimeoutError("no StatusNotifierItem registered")
            sender, service = self.items[0]
        if service.startswith("/"):
            return sender, service
        return service, "/StatusNotifierItem"

    def close(self):
        self.bus.close()


def menu_layout(bus, name, menu_path):
    """The dbusmenu tree as [(id, properties, children)] of the root's children."""
    _, layout = bus.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")

    def convert(node):
        item_id, props, children = node
        return (item_id, props, [convert(c) for c in children])

    return convert(layout)[2]


def menu_click(bus, name, menu_path, item_id):
    bus.call(name, menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), None)


class TrayUser:
    """What a user does through the tray: choose an item of the tray menu by its text."""

    def __init__(self, address):
        self.watcher = StatusNotifierWatcher(address)

    def click(self, label):
        name, path = self.watcher.wait_item()
        bus = self.watcher.bus
        menu_path = bus.get_property(name, path, "org.kde.StatusNotifierItem", "Menu")
        item_id = next(i for i, props, _ in menu_layout(bus, name, menu_path)
                       if props.get("label") == label)
        menu_click(bus, name, menu_path, item_id)

    def close(self):
        self.watcher.close()


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class NotificationServer:
    """org.freedesktop.Notifications that records every notification it is asked to show, as a
    dict with app_name, replaces_id, icon, summary, body, actions and hints."""

    def __init__(self, address):
        self.bus = BusConnection(address)
        self.notifications = []
        self.cond = threading.Condition()
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
        self.bus.on_loop(lambda: self.bus.conn.register_object(
            "/org/freedesktop/Notifications", node.interfaces[0], self._method, None, None))
        self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                      "(u)")

    def _method(self, conn, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app_name, replaces_id, icon, summary, body, actions, hints, _ = params.unpack()
            with self.cond:
                self.notifications.append({
                    "app_name": app_name, "replaces_id": replaces_id, "icon": icon,
                    "summary": summary, "body": body, "actions": actions, "hints": hints})
                number = len(self.notifications)
                self.cond.notify_all()
            invocation.return_value(GLib.Variant("(u)", (number,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "vorlu-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def wait_notifications(self, count=1, timeout=10):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.notifications) >= count, timeout):
                raise TimeoutError(f"{len(self.notifications)} notifications, wanted {count}")
            return list(self.notifications)

    def close(self):
        self.bus.close()


class SignalRecorder:
    """Records every signal of `interface` (optionally only `member`) on the bus, from anyone,
    as (sender, path, member, unpacked parameters)."""

    def __init__(self, address, interface, member=None):
        self.bus = BusConnection(address)
        self.signals = []
        self.cond = threading.Condition()
        self.bus.on_loop(lambda: self.bus.conn.signal_subscribe(
            None, interface, member, None, None, Gio.DBusSignalFlags.NONE, self._signal))
        # A round trip to the bus, so that the match rule is in place before the caller goes on.
        self.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetId", None, "(s)")

    def _signal(self, conn, sender, path, interface, member, params):
        with self.cond:
            self.signals.append((sender, path, member, params.unpack()))
            self.cond.notify_all()

    def wait_count(self, count, timeout=10):
        with self.cond:
            if not self.cond.wait_for(lambda: len(self.signals) >= count, timeout):
                raise TimeoutError(f"{len(self.signals)} signals, wanted {count}")
            return list(self.signals)

    def close(self):
        self.bus.close()
