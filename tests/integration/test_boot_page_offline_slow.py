"""The boot page without a panel: the offline view, the retry 8 s later, the 10 s abort.
Slow: each case waits for the page's own timers."""

import subprocess
import time
import unittest

from harness import AppTest, Timeout

CREAM = "#fff4e6"
# The retry button is a solid cream pill of about 6,000 pixels; the loading view has no such area.
OFFLINE_CREAM_PIXELS = 7000


def cream_pixels(path):
    out = subprocess.run(["convert", path, "-fill", "black", "+opaque", CREAM, "-fill", "white",
                          "-opaque", CREAM, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"],
                         capture_output=True, text=True, timeout=30, check=True)
    return int(out.stdout.strip())


class OfflineBootPageTest(AppTest):
    def shows_offline(self, name):
        return cream_pixels(self.screenshot(name)) >= OFFLINE_CREAM_PIXELS

    def wait_offline(self, timeout):
        deadline = time.monotonic() + timeout
        n = 0
        while time.monotonic() < deadline:
            n += 1
            if self.shows_offline(f"poll-{n}.png"):
                return time.monotonic()
            time.sleep(0.2)
        raise Timeout(f"no offline view within {timeout} s")

    def test_server_down_then_up(self):
        self.start_app(panel=None)
        self.wait_main_window()
        offline_at = self.wait_offline(15)
        # The offline view as a user sees it (checked by eye for right-to-left Persian glyphs).
        shot = self.screenshot("offline-view.png")
        self.assertGreaterEqual(cream_pixels(shot), OFFLINE_CREAM_PIXELS)

        panel = self.start_panel()
        path, headers, probe_at = panel.wait_request("/manifest.json", timeout=15)
        # The first probe failed at once when the page loaded (about a second after start); the
        # retry timer of 8 s then starts the next attempt.
        self.assertGreater(probe_at - self.app_started_at, 8.0, "the retry came too early")
        # Generous: the first page load is slow while other tests load the machine.
        self.assertLess(probe_at - self.app_started_at, 18.0, "the retry came too late")
        self.assertGreater(probe_at, offline_at)
        panel.wait_ready(timeout=20)
        self.assert_running()

    def test_server_that_never_answers(self):
        self.start_app(panel="hang")
        self.wait_main_window()
        _, _, accepted_at = self.panel.wait_request("<hung connection>", timeout=20)
        time.sleep(max(0.0, accepted_at + 6 - time.monotonic()))
        self.assertFalse(self.shows_offline("still-loading.png"), "offline before the 10 s abort")
        offline_at = self.wait_offline(12)
        self.assertGreater(offline_at - accepted_at, 9.0)
        self.assertLess(offline_at - accepted_at, 13.0)


if __name__ == "__main__":
    unittest.main()
