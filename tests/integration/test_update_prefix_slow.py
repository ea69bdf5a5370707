"""Self-update as a user meets it: the 1.0.0 test build installed with `cmake --install` into a
prefix whose bin/ and lib/ hold other programs' files, started through PREFIX/bin/vorlu-biz, and
updated to the 1.0.1 test build that scripts/release packed and signed with a throwaway key; the
update host serves the kit's archive and answer unchanged. Only the program's own folder changes."""

import io
import json
import os
import shutil
import subprocess
import tarfile
import unittest

from harness import BUILD_DIR
from update_support import (NEW_VERSION, OLD_VERSION, RELEASE_PATH, SOURCE_DIR, UPDATE_DIR,
                            UpdateTestCase, build_binary, sha256_file, tree_digest)


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class UpdatePrefixTest(UpdateTestCase):
    def cmake_install(self, prefix, version):
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix,
                        "--component", f"update-test-{version}"],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)

    def secret_key(self):
        """The test builds' secret key where the kit takes it: outside the repository."""
        key = os.path.join(self.tmp, "secret", "minisign.key")
        if not os.path.exists(key):
            os.makedirs(os.path.dirname(key), mode=0o700)
            shutil.copy2(os.path.join(UPDATE_DIR, "minisign.key"), key)
        return key

    def release_kit(self, url):
        """scripts/release on the 1.0.1 test build; returns (archive bytes, answer bytes)."""
        # The kit refuses a secret key inside the repository, where the build folder may lie.
        key = self.secret_key()
        out = os.path.join(self.tmp, "dist")
        subprocess.run([os.path.join(SOURCE_DIR, "scripts", "release"), "--key", key, "--url", url,
                        "--notes", "Faster receipts.", "--out", out, "--build", BUILD_DIR,
                        "--component", f"update-test-{NEW_VERSION}", "--version", NEW_VERSION],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=180,
                       # A umask that lets the group write: the kit's archive stays unwritable
                       # by group and others whatever the releaser's umask.
                       preexec_fn=lambda: os.umask(0o002))
        names = sorted(os.listdir(out))
        archive_name = f"vorlu-biz-{NEW_VERSION}-linux-{os.uname().machine}.tar.gz"
        self.assertEqual(names, sorted([archive_name, archive_name + ".minisig", "release.json"]))
        with open(os.path.join(out, archive_name), "rb") as f:
            archive = f.read()
        with open(os.path.join(out, "release.json"), "rb") as f:
            answer = f.read()
        with tarfile.open(fileobj=io.BytesIO(archive), mode="r:gz") as packed:
            for member in packed.getmembers():
                self.assertEqual((member.uid, member.gid), (0, 0), member.name)
                self.assertEqual(member.mode & 0o022, 0, f"{member.name}: {member.mode:o}")
        return archive, answer

    def test_an_installed_program_updates_only_its_own_folder(self):
        prefix = os.path.join(self.tmp, "prefix")
        # Other programs' files in the folders the install shares.
        write(os.path.join(prefix, "bin", "other-tool"), "#!/bin/sh\necho other\n", 0o755)
        write(os.path.join(prefix, "lib", "libother.so.1"), "another library")
        write(os.path.join(prefix, "lib", "other", "data"), "another program's data")
        write(os.path.join(prefix, "share", "applications", "other.desktop"), "[Desktop Entry]\n")
        self.cmake_install(prefix, OLD_VERSION)
        program_dir = os.path.join(prefix, "lib", "vorlu-biz")
        link = os.path.join(prefix, "bin", "vorlu-biz")
        self.assertEqual(os.readlink(link), "../lib/vorlu-biz/vorlu-biz")
        self.assertEqual(sorted(os.listdir(program_dir)),
                         ["vorlu-biz", "vorlu-biz.manifest", "web-extensions"])

        url = self.host.url("/download/kit.tar.gz")
        archive, answer = self.release_kit(url)
        release = json.loads(answer)
        self.assertEqual(release["version"], NEW_VERSION)
        self.assertEqual(release["notes"], "Faster receipts.")
        self.assertEqual(list(release["platforms"]), [f"linux-{os.uname().machine}"])
        self.assertEqual(release["platforms"][f"linux-{os.uname().machine}"]["url"], url)
        self.host.route("/download/kit.tar.gz", 200, archive)
        self.host.route(RELEASE_PATH, 200, answer)

        def outside_the_program():
            return [e for e in tree_digest(prefix)
                    if e[0] != "lib/vorlu-biz" and not e[0].startswith("lib/vorlu-biz/")]

        before = outside_the_program()
        self.start_app(binary=link)
        self.panel.wait_ready()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        pid = self.app.pid

        install_call = self.panel.send("install_update")
        self.wait_restart()
        self.assertEqual(self.invoke_after_restart("app_info")["versionName"], NEW_VERSION)
        self.assertIsNone(self.panel.answer_to(install_call))
        self.assertEqual(self.app.pid, pid)
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), os.path.join(program_dir, "vorlu-biz"))
        self.assertEqual(outside_the_program(), before)
        self.assertEqual(sha256_file(os.path.join(program_dir, "vorlu-biz")),
                         sha256_file(build_binary(NEW_VERSION)))
        self.assertEqual(sorted(os.listdir(program_dir)),
                         ["vorlu-biz", "vorlu-biz.manifest", "web-extensions"])
        self.assertEqual(self.leftovers(), [])
        self.assertEqual([n for n in os.listdir(os.path.join(prefix, "lib"))
                          if n.startswith(".vorlu-update-")], [])

    def test_the_kit_refuses_a_key_it_must_not_use_and_values_it_must_not_sign(self):
        key = self.secret_key()
        # The checkout reached through a link, with a file of the repository as the key.
        checkout_link = os.path.join(self.tmp, "checkout")
        os.symlink(SOURCE_DIR, checkout_link)
        # A build folder outside the repository that holds the key.
        other_build = os.path.join(self.tmp, "other-build")
        os.makedirs(other_build)
        with open(os.path.join(other_build, "CMakeCache.txt"), "w") as f:
            f.write("VORLU_VERSION:STRING=1.0.1\n")
        shutil.copy2(key, os.path.join(other_build, "release.key"))
        url = "https://update.example/vorlu-biz.tar.gz"
        build = ["--build", BUILD_DIR, "--component", f"update-test-{NEW_VERSION}",
                 "--version", NEW_VERSION]
        cases = [
            ("a key inside the repository, through a linked checkout",
             os.path.join(checkout_link, "scripts", "release"),
             ["--key", os.path.join(checkout_link, "README.md"), "--url", url] + build,
             "the secret key must not lie inside the repository"),
            ("a key inside the build folder", os.path.join(SOURCE_DIR, "scripts", "release"),
             ["--key", os.path.join(other_build, "release.key"), "--url", url,
              "--build", other_build],
             "the secret key must not lie inside the build folder"),
            ("a version of two lines", os.path.join(SOURCE_DIR, "scripts", "release"),
             ["--key", key, "--url", url] + build[:-1] + [f"{NEW_VERSION}\n2.0.0"],
             "is not a semantic version"),
            ("a download URL without https", os.path.join(SOURCE_DIR, "scripts", "release"),
             ["--key", key, "--url", "http://update.example/vorlu-biz.tar.gz"] + build,
             "--url must be an https:// address"),
        ]
        for what, kit, args, error in cases:
            with self.subTest(what):
                out = os.path.join(self.tmp, "dist-" + what.replace(" ", "-"))
                ran = subprocess.run([kit, "--out", out] + args, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=180)
                self.assertNotEqual(ran.returncode, 0)
                self.assertIn(error, ran.stderr)
                self.assertFalse(os.path.exists(out) and os.listdir(out), ran.stderr)

    def test_the_kit_with_a_wrong_key_password_leaves_the_previous_release_whole(self):
        # A key with a password, as `minisign -G` makes it (it reads the password from stdin).
        keys = os.path.join(self.tmp, "secret")
        os.makedirs(keys, mode=0o700, exist_ok=True)
        key = os.path.join(keys, "with-password.key")
        subprocess.run(["minisign", "-G", "-p", os.path.join(keys, "with-password.pub"),
                        "-s", key], input="right\nright\n", text=True, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        # The previous release of the same version, and a file of the releaser's.
        out = os.path.join(self.tmp, "dist")
        archive_name = f"vorlu-biz-{NEW_VERSION}-linux-{os.uname().machine}.tar.gz"
        for name in (archive_name, archive_name + ".minisig", "release.json", "notes.txt"):
            write(os.path.join(out, name), f"previous {name}")
        before = tree_digest(out)
        ran = subprocess.run(
            [os.path.join(SOURCE_DIR, "scripts", "release"), "--key", key,
             "--url", "https://update.example/vorlu-biz.tar.gz", "--out", out,
             "--build", BUILD_DIR, "--component", f"update-test-{NEW_VERSION}",
             "--version", NEW_VERSION],
            input="wrong\n", capture_output=True, text=True, timeout=180)
        self.assertEqual(tree_digest(out), before)
        self.assertNotEqual(ran.returncode, 0, ran.stdout)
        self.assertIn("minisign could not sign the archive", ran.stderr)

    def test_the_kit_prints_its_usage_and_builds_in_a_folder_of_its_own(self):
        kit = os.path.join(SOURCE_DIR, "scripts", "release")
        ran = subprocess.run([kit, "--help"], capture_output=True, text=True, timeout=30)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertIn("scripts/release --key SECRET_KEY --url DOWNLOAD_URL", ran.stdout)
        self.assertEqual(ran.stderr, "")
        # The kit in a checkout whose configure shows a value and stops: the folder it
        # configures is not build/release, which scripts/run builds and starts, and a run takes
        # nothing from an earlier one's options.
        checkout = os.path.join(self.tmp, "checkout")
        os.makedirs(os.path.join(checkout, "scripts"))
        shutil.copy2(kit, os.path.join(checkout, "scripts", "release"))
        write(os.path.join(checkout, "CMakeLists.txt"),
              "cmake_minimum_required(VERSION 3.25)\nproject(kit_folder NONE)\n"
              "message(STATUS \"endpoint: [${VORLU_UPDATE_ENDPOINT}]\")\n"
              "message(FATAL_ERROR \"the configure stops here\")\n")
        rehearsal = "-DVORLU_UPDATE_ENDPOINT=https://127.0.0.1:8443/{{target}}"
        for options, shown in (([rehearsal], "endpoint: [https://127.0.0.1:8443/{{target}}]"),
                               ([], "endpoint: []")):
            ran = subprocess.run(
                [os.path.join(checkout, "scripts", "release"), "--key", self.secret_key(),
                 "--url", "https://update.example/v.tar.gz", "--", *options],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            self.assertNotEqual(ran.returncode, 0)
            self.assertIn("the configure stops here", ran.stderr)
            self.assertIn(shown, ran.stdout)
        self.assertEqual(os.listdir(os.path.join(checkout, "build")), ["release-kit"])
        self.assertFalse(os.path.exists(os.path.join(checkout, "dist")))

    def test_removing_what_the_install_manifest_names_removes_the_install(self):
        prefix = os.path.join(self.tmp, "prefix")
        self.cmake_install(prefix, NEW_VERSION)
        with open(os.path.join(BUILD_DIR, f"install_manifest_update-test-{NEW_VERSION}.txt")) as f:
            named = f.read().splitlines()
        self.assertIn(os.path.join(prefix, "bin", "vorlu-biz"), named)
        for path in named:
            os.remove(path)
        left = [os.path.relpath(os.path.join(root, name), prefix)
                for root, dirs, files in os.walk(prefix) for name in files + dirs
                if not os.path.isdir(os.path.join(root, name))
                or os.path.islink(os.path.join(root, name))]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
