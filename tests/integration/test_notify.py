"""Notifications through the real program: what the notification service receives, the link
that waits for the main window's next focus, and a notification service that is not there."""

import time
import unittest

from fake_dbus import NotificationServer, TrayUser
from harness import AppTest, send_close_request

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
        # The positional form reaches the service the same way.
        self.assertIsNone(self.panel.invoke("notify", {"input": ["a", "b", None]}))
        self.assertEqual(self.server.wait_notifications(2)[1]["summary"], "a")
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
