"""A link given as a start-up argument reaches the panel about 4 seconds after start."""

import time
import unittest

from harness import AppTest, Timeout


class StartupLinkTest(AppTest):
    def test_first_link_argument_is_delivered_after_four_seconds(self):
        # Only the first argument that begins with the scheme counts, byte for byte.
        self.start_app("VORLU-BIZ://open/upper", "vorlu-biz://open/orders?tab=1",
                       "vorlu-biz://open/second")
        self.panel.wait_ready()
        self.panel.listen("deep-link")
        listening_after = time.monotonic() - self.app_started_at
        self.assertEqual(self.panel.events_named("deep-link"), [], "delivered before 4 s")
        try:
            event = self.panel.wait_event("deep-link", timeout=15)[0]
        except Timeout:
            # The link goes to the pages that listen at that moment, at least 4 s after start.
            # A page that listened only later (a machine too busy to load it sooner) may have
            # missed it, and then this run shows nothing either way.
            if listening_after >= 4.0:
                self.skipTest(f"the page listened only {listening_after:.1f} s after start")
            raise
        elapsed = time.monotonic() - self.app_started_at
        self.assertEqual(event["payload"], {"url": "vorlu-biz://open/orders?tab=1"})
        self.assertGreaterEqual(elapsed, 4.0)
        self.wait_main_window()
        time.sleep(0.5)
        self.assertEqual(len(self.panel.events_named("deep-link")), 1)


if __name__ == "__main__":
    unittest.main()
