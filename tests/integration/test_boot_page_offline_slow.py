"""The boot page without a panel: the offline view, the 10 s abort and the retry 8 s later.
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
        self.wait_offline(20)
        # The offline view as a user sees it (checked by eye for right-to-left Persian glyphs).
        shot = self.screenshot("offline-view.png")
        self.assertGreaterEqual(cream_pixels(shot), OFFLINE_CREAM_PIXELS)

        # The retry timer brings the panel in once it answers, with nobody touching the page.
        panel = self.start_panel()
        panel.wait_request("/manifest.json", timeout=20)
        panel.wait_ready(timeout=30)
        self.assert_running()

    def test_server_that_never_answers(self):
        # Timings are taken between events the server sees, so a loaded machine only makes the
        # upper bounds looser, never the lower ones wrong.
        self.start_app(panel="hang")
        self.wait_main_window()
        _, _, first_at = self.panel.wait_request("<hung connection>", timeout=30)

        # Still loading well before the 10 s abort (only judged when the shot was quick enough).
        time.sleep(max(0.0, first_at + 5 - time.monotonic()))
        still_loading = not self.shows_offline("still-loading.png")
        if time.monotonic() < first_at + 9.5:
            self.assertTrue(still_loading, "offline before the 10 s abort")

        # The abort shows the offline view, and the retry timer starts the next probe 8 s later.
        offline_at = self.wait_offline(25)
        second_at = self.wait_nth_connection(2, timeout=30)
        self.assertLess(offline_at, second_at)
        self.assertGreater(second_at - first_at, 10.0 + 8.0 - 0.3, "abort plus retry came early")
        self.assertLess(second_at - first_at, 30.0, "abort plus retry came far too late")

    def wait_nth_connection(self, n, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            hung = [t for path, _, t in self.panel.requests if path == "<hung connection>"]
            if len(hung) >= n:
                return hung[n - 1]
            time.sleep(0.1)
        raise Timeout(f"no connection number {n} within {timeout} s")


if __name__ == "__main__":
    unittest.main()
