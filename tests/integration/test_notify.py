"""Notifications through the real program: what the notification service receives, the link
that waits for the main window's next focus, and a notification service that is not there."""

import json
import os
import shutil
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

from gi.repository import GLib

from fake_dbus import BusConnection, NotificationServer, TrayUser
from harness import AppTest, kill_process, send_close_request, wait_for

OPEN = "\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 Vorlu"
# Persian with a zero-width non-joiner, Persian digits and a line break: it must arrive unchanged.
TITLE = "\u0633\u0641\u0627\u0631\u0634 \u062a\u0627\u0632\u0647 \u06f1\u06f2"
BODY = "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u062f\n\u06f3 \u0642\u0644\u0645 \u2014 \u00ab\u0641\u0648\u0631\u06cc\u00bb"
LINK = "https://panel.example/orders/12?tab=\u0645\u0648\u0631\u062f"
CLICK = "notification-click"


class NotifyTest(AppTest):
    private_bus = True  # the fake notification service and tray watcher own well-known names

    def setUp(self):
        super().setUp()
        self.tray = TrayUser(self.bus_address)
        self.addCleanup(self.tray.close)
        self.server = NotificationServer(self.bus_address)
        self.addCleanup(self.server.close)

    def test_title_and_body_arrive_exactly_and_nothing_else_is_set_also_with_a_chime(self):
        self.start_app()
        self.panel.wait_ready()
        self.assertIsNone(self.panel.invoke("notify", {"input": {"title": TITLE, "body": BODY}}))
        shown = self.server.wait_notifications(1)[0]
        self.assertEqual((shown["summary"], shown["body"]), (TITLE, BODY))
        self.assertEqual((shown["icon"], shown["actions"], shown["replaces_id"]), ("", [], 0))
        self.assertNotIn("sound-file", shown["hints"])
        # The positional form reaches the service the same way; a server that does not take
        # markup (this one) gets the body as written.
        self.assertIsNone(self.panel.invoke("notify", {"input": ["a", "<b> & c", None]}))
        shown = self.server.wait_notifications(2)[1]
        self.assertEqual((shown["summary"], shown["body"]), ("a", "<b> & c"))
        # A chime (`sound` is on by default) on a machine without an audio device: answered
        # and shown like any other notification, and the program carries on.
        self.assertIsNone(self.panel.invoke("notify", {"input": ["c", "d", None, True]}))
        self.assertEqual(self.server.wait_notifications(3)[2]["summary"], "c")
        time.sleep(0.5)  # longer than a chime that failed to open takes
        self.assert_running()
        self.assertIn("notification (chime: true)", self.app_output())
        self.assertTrue(self.panel.call("app_info", {})["ok"])

    def test_a_link_is_delivered_at_the_next_focus_of_the_main_window_and_only_once(self):
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.panel.listen(CLICK)
        self.panel.invoke("notify", {"input": {"title": TITLE, "body": BODY, "url": "first"}})
        self.panel.invoke("notify", {"input": {"title": TITLE, "body": BODY, "url": LINK}})
        self.server.wait_notifications(2)
        self.assertEqual(self.panel.events_named(CLICK), [], "delivered before any focus")

        self.tray.click(OPEN)
        window = self.wait_main_window()
        events = self.panel.wait_event(CLICK)
        self.assertEqual([e["payload"] for e in events], [{"url": LINK}],
                         "only the latest link is delivered")

        # Hidden and shown again: a focus gain with nothing pending delivers nothing.
        send_close_request(self.display, window)
        self.wait_main_window(visible=False)
        self.tray.click(OPEN)
        self.wait_main_window()
        time.sleep(1.0)
        self.assertEqual(len(self.panel.events_named(CLICK)), 1)

    def test_no_link_is_kept_while_the_user_looks_at_the_panel(self):
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.panel.listen(CLICK)
        self.tray.click(OPEN)  # shown and focused
        window = self.wait_main_window()
        self.panel.invoke("notify", {"input": {"title": TITLE, "body": BODY, "url": LINK}})
        self.server.wait_notifications(1)
        send_close_request(self.display, window)
        self.wait_main_window(visible=False)
        self.tray.click(OPEN)
        self.wait_main_window()
        time.sleep(1.0)
        self.assertEqual(self.panel.events_named(CLICK), [])


class Dunst:
    """The dunst notification server, started on the test's bus and X display (not by D-Bus
    activation), with a configuration that shows the body alone."""

    def __init__(self, env, folder):
        self.env = env
        config = os.path.join(folder, "dunstrc")
        with open(config, "w") as f:
            f.write('[global]\n    format = "%b"\n    markup = full\n')
        self.log = open(os.path.join(folder, "dunst.log"), "ab")
        self.proc = subprocess.Popen(["dunst", "-config", config], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        bus = BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        try:
            wait_for(lambda: bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "NameHasOwner",
                                      GLib.Variant("(s)", ("org.freedesktop.Notifications",)),
                                      "(b)")[0],
                     10, "dunst on the bus")
        finally:
            bus.close()

    def history(self):
        """(summary, text shown) of every notification, oldest first, once all are closed."""
        subprocess.run(["dunstctl", "close-all"], env=self.env, check=True)
        out = subprocess.run(["dunstctl", "history"], env=self.env, check=True,
                             capture_output=True, text=True).stdout
        return [(n["summary"]["data"], shown_text(n["message"]["data"]))
                for n in reversed(json.loads(out)["data"][0])]

    def close(self):
        kill_process(self.proc)
        self.log.close()


def shown_text(markup):
    """The text that Pango markup (what dunst draws) shows."""
    try:
        return "".join(ElementTree.fromstring(f"<markup>{markup}</markup>").itertext())
    except ElementTree.ParseError:
        return f"<not markup: {markup!r}>"


@unittest.skipUnless(shutil.which("dunst"), "dunst is not installed")
class NotifyWithDunstTest(AppTest):
    private_bus = True

    def test_bodies_show_exactly_as_written_on_a_server_that_takes_markup(self):
        self.start_x()
        dunst = Dunst(dict(self.env), self.tmp)
        self.addCleanup(dunst.close)
        self.start_app("--hidden")
        self.panel.wait_ready()
        order = "\u0633\u0641\u0627\u0631\u0634 <\u06f1\u06f2> \u0622\u0645\u0627\u062f\u0647"
        sent = [("AT&T <b>", order),
                (TITLE, "<i>VIP</i>"),
                (TITLE, "AT&T < 5 & > 2"),
                (TITLE, "'quoted' \"twice\" &amp; &lt;i&gt;"),
                (TITLE, BODY)]
        for title, body in sent:
            self.assertIsNone(self.panel.invoke("notify", {"input": {"title": title, "body": body}}))
        self.assertEqual(dunst.history(), sent)


class NotifyWithoutServiceTest(AppTest):
    private_bus = True  # a bus on which no notification service runs

    def test_the_error_is_answered_and_no_link_is_kept(self):
        tray = TrayUser(self.bus_address)
        self.addCleanup(tray.close)
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.panel.listen(CLICK)
        # An argument error comes first, and names the first bad field as the page wrote them.
        self.assertEqual(
            self.panel.reject_text("notify", {"input": {"url": 1, "title": 2, "body": "b"}}),
            "invalid args `input` for command `notify`: invalid type: integer `1`, expected a "
            "string")
        error = self.panel.reject_text(
            "notify", {"input": {"title": TITLE, "body": BODY, "url": LINK}})
        self.assertIn("org.freedesktop.Notifications", error)
        self.assertIn("ServiceUnknown", error)
        tray.click(OPEN)
        self.wait_main_window()
        time.sleep(1.0)
        self.assertEqual(self.panel.events_named(CLICK), [])
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
