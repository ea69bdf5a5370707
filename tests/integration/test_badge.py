"""The badge through the real program: the dock's launcher signal and the tray item's tooltip."""

import unittest

from fake_dbus import SignalRecorder, StatusNotifierWatcher
from harness import AppTest, wait_for

TITLE = "Vorlu \u06a9\u0633\u0628\u200c\u0648\u06a9\u0627\u0631"
WAITING = ("Vorlu \u06a9\u0633\u0628\u200c\u0648\u06a9\u0627\u0631 \xb7 {} "
           "\u0645\u0648\u0631\u062f \u062f\u0631 \u0627\u0646\u062a\u0638\u0627\u0631")


class BadgeTest(AppTest):
    private_bus = True  # the fake tray watcher owns a well-known name

    def setUp(self):
        super().setUp()
        self.watcher = StatusNotifierWatcher(self.bus_address)
        self.addCleanup(self.watcher.close)
        self.launcher = SignalRecorder(self.bus_address, "com.canonical.Unity.LauncherEntry")
        self.addCleanup(self.launcher.close)

    def tray_title(self):
        name, path = self.watcher.wait_item()
        return self.watcher.bus.get_property(name, path, "org.kde.StatusNotifierItem", "Title")

    def wait_title(self, text):
        wait_for(lambda: self.tray_title() == text, 10, f"the tray title {text!r}")

    def test_count_shows_on_the_launcher_and_in_the_tooltip_and_0_clears_both(self):
        self.start_app()
        self.panel.wait_ready()
        self.assertEqual(self.tray_title(), TITLE)

        self.assertIsNone(self.panel.invoke("set_badge", {"count": 12}))
        _, path, member, (app_uri, props) = self.launcher.wait_count(1)[0]
        self.assertEqual(member, "Update")
        self.assertTrue(app_uri.startswith("application://") and app_uri.endswith(".desktop"),
                        app_uri)
        self.assertEqual((props["count"], props["count-visible"]), (12, True))
        self.wait_title(WAITING.format("\u06f1\u06f2"))

        # A refused count changes nothing: the next signal is the one for 0.
        self.assertIn("count", self.panel.reject_text("set_badge", {"count": -1}))
        self.assertIn("count", self.panel.reject_text("set_badge", {"count": 4294967296}))
        self.assertEqual(self.tray_title(), WAITING.format("\u06f1\u06f2"))

        self.assertIsNone(self.panel.invoke("set_badge", {"count": 0}))
        signals = self.launcher.wait_count(2)
        self.assertEqual(len(signals), 2, signals)
        self.assertEqual(signals[1][3], (app_uri, {"count": 0, "count-visible": False}))
        self.wait_title(TITLE)

    def test_the_largest_count_gets_ten_persian_digits(self):
        self.start_app()
        self.panel.wait_ready()
        self.panel.invoke("set_badge", {"count": 4294967295})
        self.assertEqual(self.launcher.wait_count(1)[0][3][1]["count"], 4294967295)
        self.wait_title(WAITING.format("".join(chr(0x6F0 + int(d)) for d in "4294967295")))


if __name__ == "__main__":
    unittest.main()
