"""The background update loop through the real program: its first check, 15 seconds after start,
finds the signed 1.0.1 build on the local HTTPS update host and installs it by itself; because the
main window was hidden then, it leaves the start-hidden marker and the restarted program stays
hidden although it was started without "--hidden"."""

import os
import time
import unittest

from harness import send_close_request
from update_support import NEW_VERSION, OLD_VERSION, RELEASE_PATH, UpdateTestCase


class UpdateLoopTest(UpdateTestCase):
    def test_first_check_installs_and_a_hidden_program_comes_back_hidden(self):
        self.offer()
        self.start_app(binary=self.exe)
        self.panel.wait_ready()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        send_close_request(self.display, self.wait_main_window())
        self.wait_main_window(visible=False)

        self.wait_restart(timeout=60)
        first_check = next(t for p, _, t in self.host.requests if p == RELEASE_PATH)
        self.assertGreaterEqual(first_check - self.app_started_at, 14.5)

        self.assert_running()
        self.assertEqual(self.cmdline(), [self.exe.encode()])
        self.assertEqual(self.invoke_after_restart("app_info")["versionName"], NEW_VERSION)
        log = self.log_text()
        self.assertIn(f"installing update {NEW_VERSION}", log)
        self.assertNotIn("update failed", log)
        # The marker brought it back hidden, and that start took it away.
        time.sleep(1)
        self.assertEqual(self.visible_main_windows(), [])
        self.assertFalse(os.path.exists(os.path.join(self.data_dir, "start-hidden")))


if __name__ == "__main__":
    unittest.main()
