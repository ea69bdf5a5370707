"""The second screen opened at start, when the settings ask for it: it waits 3 s (slow)."""

import json
import os
import time
import unittest

from harness import AppTest

PRIMARY = (0, 0, 1280, 1024)


class DisplayOnStartTest(AppTest):
    def write_settings(self, settings):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(os.path.join(self.data_dir, "settings.json"), "w", encoding="utf-8") as f:
            json.dump(settings, f)

    def test_opens_about_3_s_after_start_on_the_monitor_of_the_settings(self):
        self.write_settings({"display": {"monitor": "DUMMY0@0,0", "openOnStart": True}})
        self.start_app(monitors=2)
        self.panel.wait_ready()
        _, _, requested_at = self.panel.wait_request("/display", timeout=20)
        self.assertGreaterEqual(requested_at - self.app_started_at, 3.0)
        self.wait_display_window(PRIMARY)
        self.assertEqual(self.panel.page("display").wait_ready()["href"].rsplit("/", 1)[1],
                         "display")

    def test_stays_closed_without_the_setting(self):
        self.write_settings({"display": {"monitor": "DUMMY0@0,0", "openOnStart": False}})
        self.start_app(monitors=2)
        self.panel.wait_ready()
        time.sleep(max(0.0, self.app_started_at + 4.5 - time.monotonic()))
        self.assertEqual(self.visible_display_windows(), [])
        self.assertFalse([r for r in self.panel.requests if r[0].startswith("/display")])


if __name__ == "__main__":
    unittest.main()
