"""Self-update through the real program: an installed 1.0.0 build checks the local HTTPS update
host and refuses a download whose signature does not match, leaving its install folder as it was.
test_update_install_slow.py installs an update; test_update_loop_slow.py lets the background loop do
it."""

import json
import unittest

from update_support import NEW_VERSION, OLD_VERSION, RELEASE_PATH, UpdateTestCase, tree_digest

CHECK = 'return JSON.stringify(await window.__VORLU__.invoke("check_update", {}));'


class UpdateCheckTest(UpdateTestCase):
    def test_check_and_a_download_with_a_bad_signature(self):
        self.host.route(RELEASE_PATH, 204)
        self.start_app(binary=self.exe)
        self.panel.wait_ready()

        # Nothing newer: the answer exactly as the page receives it.
        self.assertEqual(self.panel.evaluate(CHECK), '{"available":false,"version":null,"notes":null}')
        path, headers, _ = self.host.requests[-1]
        self.assertEqual(path, RELEASE_PATH)
        self.assertEqual(headers.get("Accept"), "application/json")

        # A newer release whose download was changed after it was signed.
        self.offer("/download/tampered.tar.gz")
        self.assertEqual(json.loads(self.panel.evaluate(CHECK)),
                         {"available": True, "version": NEW_VERSION, "notes": "Faster receipts."})
        before = tree_digest(self.install)
        self.assertEqual(self.panel.reject_text("install_update", timeout=60),
                         "The signature verification failed")
        self.assertIn("/download/tampered.tar.gz", self.host.paths())
        self.assertEqual(tree_digest(self.install), before)
        self.assertEqual(self.leftovers(), [])
        self.assert_running()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        self.assertIn(f"installing update {NEW_VERSION}", self.log_text())


if __name__ == "__main__":
    unittest.main()
