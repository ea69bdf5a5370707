"""A link given as a start-up argument is handled about 4 seconds after start."""

import threading
import time
import unittest

from harness import AppTest, Timeout


class StartupLinkTest(AppTest):
    def watch_first_show(self):
        """Notes when the main window first becomes visible, seconds after start."""
        shown = {}

        def watch():
            while self.app is not None and self.app.poll() is None and "at" not in shown:
                if self.visible_main_windows():
                    shown["at"] = time.monotonic() - self.app_started_at
                time.sleep(0.1)

        thread = threading.Thread(target=watch, daemon=True)
        thread.start()
        return shown, thread

    def test_first_link_argument_is_handled_after_four_seconds(self):
        # Started hidden: handling the link brings the window up, which X shows whether or not
        # the page has loaded by then. Only the first argument that begins with the scheme counts,
        # byte for byte.
        self.start_app("--hidden", "VORLU-BIZ://open/upper", "vorlu-biz://open/orders?tab=1",
                       "vorlu-biz://open/second")
        shown, watcher = self.watch_first_show()
        self.panel.wait_ready()
        self.panel.listen("deep-link")
        listening_after = time.monotonic() - self.app_started_at
        watcher.join(20)
        self.assertIn("at", shown, "the link never brought the main window up")
        self.assertGreaterEqual(shown["at"], 4.0, "the link was handled before 4 s")

        # The event reaches the pages that listen at that moment; a page that a busy machine
        # loaded only later has missed it.
        if listening_after + 0.5 < shown["at"]:
            try:
                events = self.panel.wait_event("deep-link", timeout=10)
            except Timeout:
                self.fail(f"no deep-link event; the page listened {listening_after:.1f} s and "
                          f"the window came up {shown['at']:.1f} s after start")
            self.assertEqual(events[0]["payload"], {"url": "vorlu-biz://open/orders?tab=1"})
        time.sleep(0.5)
        self.assertLessEqual(len(self.panel.events_named("deep-link")), 1)


if __name__ == "__main__":
    unittest.main()
