"""The boot page: the probe with the program's user agent, then the panel."""

import re
import time
import unittest

from harness import AppTest, PANEL_URL

USER_AGENT_END = " VorluDesktop/1.0.0 (linux)"


class BootPageTest(AppTest):
    def test_probe_then_panel(self):
        started_ms = int(time.time() * 1000)
        self.start_app()
        path, headers, _ = self.panel.wait_request("/manifest.json", timeout=30)
        match = re.fullmatch(r"/manifest\.json\?boot=(\d+)", path)
        self.assertIsNotNone(match, path)
        self.assertLessEqual(started_ms - 1000, int(match.group(1)))
        self.assertLessEqual(int(match.group(1)), int(time.time() * 1000) + 1000)
        self.assertTrue(headers.get("User-Agent", "").endswith(USER_AGENT_END), headers)

        ready = self.panel.wait_ready()
        # The hand-over replaced the boot page with the target itself.
        self.assertEqual(ready["href"].rstrip("/"), PANEL_URL)
        self.assertEqual(ready["user_agent"], headers["User-Agent"])
        self.assertEqual(ready["target"], PANEL_URL, "the panel target is set in the top frame")
        panel_requests = [r for r in self.panel.requests if r[0] == "/"]
        self.assertEqual(len(panel_requests), 1)
        self.assertEqual(panel_requests[0][1].get("User-Agent"), headers["User-Agent"])
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
