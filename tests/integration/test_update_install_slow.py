"""Self-update through the real program: `install_update` on an installed 1.0.0 build downloads
the signed 1.0.1 build from the local HTTPS update host, puts it in place of the install folder
and restarts into it with the same arguments."""

import os
import stat
import tarfile
import unittest

from harness import wait_for
from update_support import (NEW_VERSION, OLD_VERSION, RELEASE_PATH, UpdateTestCase, build_binary,
                            pack_update, release, sha256_file, tree_digest)


class UpdateInstallTest(UpdateTestCase):
    def test_install_update_restarts_into_the_new_version(self):
        # Packed under umask 002, its files even 0777, over an install made so: nothing put in
        # place stays writable by group or others.
        archive, signature = pack_update(
            self.tmp, "loose", modes=lambda info: 0o775 if info.type == tarfile.DIRTYPE else 0o777)
        self.host.route("/download/loose.tar.gz", 200, archive)
        self.host.route(RELEASE_PATH, 200,
                        release(self.host.url("/download/loose.tar.gz"), signature))
        os.chmod(self.install, 0o775)
        self.start_app("--hidden", binary=self.exe)
        self.panel.wait_ready()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        pid = self.app.pid
        state_file = os.path.join(self.config_dir, ".window-state.json")
        state_before = os.path.exists(state_file)

        install_call = self.panel.send("install_update")
        self.wait_restart()

        # The same process, now running the installed 1.0.1 build with the same arguments.
        self.assert_running()
        self.assertEqual(self.app.pid, pid)
        self.assertEqual(self.cmdline(), [self.exe.encode(), b"--hidden"])
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.exe)
        self.assertEqual(self.invoke_after_restart("app_info")["versionName"], NEW_VERSION)
        self.assertEqual(sha256_file(self.exe), sha256_file(build_binary(NEW_VERSION)))
        self.assertEqual(sorted(os.listdir(self.install)),
                         ["vorlu-biz", "vorlu-biz.manifest", "web-extensions"])
        writable = [(path, oct(mode)) for path, kind, mode, *_ in tree_digest(self.install)
                    if kind != stat.S_IFLNK and mode & 0o022]
        self.assertEqual(writable, [])
        self.assertEqual(stat.S_IMODE(os.stat(self.exe).st_mode), 0o755)
        self.assertEqual(self.leftovers(), [])
        # The web engine's helpers of the 1.0.0 build end with it and are waited for.
        wait_for(lambda: not self.ended_children(), 20, "no ended children left behind")
        # The install was never answered, the log names it, the window state was written on the
        # way out, and "--hidden" kept the window hidden.
        self.assertIsNone(self.panel.answer_to(install_call))
        self.assertIn(f"installing update {NEW_VERSION}", self.log_text())
        self.assertFalse(state_before)
        self.assertTrue(os.path.exists(state_file))
        self.assertEqual(self.visible_main_windows(), [])
        self.assertFalse(os.path.exists(os.path.join(self.data_dir, "start-hidden")))


if __name__ == "__main__":
    unittest.main()
