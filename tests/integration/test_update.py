"""Self-update through the real program: an installed 1.0.0 build checks the local HTTPS update
host and refuses a download whose signature does not match, a signed archive without the program
or with a program for another processor, and any update of a folder that is not the program's
own, leaving every file as it was.
test_update_install_slow.py installs an update; test_update_loop_slow.py lets the background loop do
it; test_update_prefix_slow.py installs and updates as a user does."""

import json
import os
import tarfile
import unittest

from update_support import (ARCH, NEW_VERSION, OLD_VERSION, RELEASE_PATH, UpdateTestCase,
                            build_binary, for_another_processor, install_program, pack_update,
                            release, sign, tree_digest)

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


class UpdateRefusalTest(UpdateTestCase):
    def test_signed_archives_that_could_not_run_here_are_refused(self):
        # Correctly signed, but the folder they would put in place holds no program that could
        # start again: none at all, or one built for another processor.
        no_program = os.path.join(self.tmp, "no-program", "vorlu-biz")
        os.makedirs(no_program)
        install_program(build_binary(NEW_VERSION), no_program)
        os.remove(os.path.join(no_program, "vorlu-biz"))
        archive = os.path.join(self.tmp, "no-program.tar.gz")
        with tarfile.open(archive, "w:gz", compresslevel=1) as tar:
            tar.add(no_program, arcname="vorlu-biz")
        with open(archive, "rb") as f:
            updates = {"no-program": (f.read(), sign(archive))}
        with open(build_binary(NEW_VERSION), "rb") as f:
            updates["aarch64"] = pack_update(self.tmp, "aarch64",
                                             program=for_another_processor(f.read()))
        cases = [("no-program",
                  "The update holds no runnable program `vorlu-biz`; nothing was installed."),
                 ("aarch64", "The update holds no program `vorlu-biz` for this computer's "
                             f"processor ({ARCH}); nothing was installed.")]
        self.start_app(binary=self.exe)
        self.panel.wait_ready()
        before = tree_digest(self.install)

        for name, error in cases:
            with self.subTest(name):
                data, signature = updates[name]
                self.host.route(f"/download/{name}.tar.gz", 200, data)
                self.host.route(RELEASE_PATH, 200,
                                release(self.host.url(f"/download/{name}.tar.gz"), signature))
                self.assertEqual(self.panel.reject_text("install_update", timeout=60), error)
                self.assertIn(f"/download/{name}.tar.gz", self.host.paths())
                self.assertEqual(tree_digest(self.install), before)
                self.assertEqual(self.leftovers(), [])
                self.assert_running()
                self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
                self.assertIn(f"failed to install the update: {error}", self.log_text())

    def test_the_old_bin_layout_is_never_replaced(self):
        # An install of the old layout: the program among other programs in bin/, its bridge
        # part in lib/vorlu-biz/web-extensions, and no manifest.
        prefix = os.path.join(self.tmp, "old-prefix")
        bin_dir = os.path.join(prefix, "bin")
        os.makedirs(bin_dir)
        install_program(build_binary(OLD_VERSION), bin_dir, manifest=False)
        os.makedirs(os.path.join(prefix, "lib", "vorlu-biz"))
        os.rename(os.path.join(bin_dir, "web-extensions"),
                  os.path.join(prefix, "lib", "vorlu-biz", "web-extensions"))
        for name in ("other-tool", "another-tool"):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(f"#!/bin/sh\necho {name}\n")
            os.chmod(os.path.join(bin_dir, name), 0o755)
        self.offer()
        self.start_app(binary=os.path.join(bin_dir, "vorlu-biz"))
        self.panel.wait_ready()
        before = tree_digest(prefix)

        error = self.panel.reject_text("install_update", timeout=60)
        self.assertEqual(error, f"Cannot update: {bin_dir} is not a folder of the program's own "
                                "(it holds no vorlu-biz.manifest). Install the program again to "
                                "update it.")
        self.assertEqual(tree_digest(prefix), before)
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith(".vorlu-update-")], [])
        self.assert_running()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        self.assertIn(f"failed to install the update: {error}", self.log_text())


if __name__ == "__main__":
    unittest.main()
