"""Self-update of a system-wide install run by an ordinary user: the 1.0.0 test build installed by
root with `cmake --install`, run as nobody (setpriv). The folder swap needs an administrator, so
the program runs its own install helper through pkexec, which asks polkit: a private system bus
and polkitd run in the test's namespaces with a rule file that grants or refuses. The helper
trusts nothing the user's process prepared: it verifies and unpacks the signed archive itself."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import APP_BINARY, BUILD_DIR, kill_process, wait_for
from update_support import (NEW_VERSION, OLD_VERSION, UPDATE_DIR, UpdateTestCase, build_binary,
                            for_another_processor, install_program, pack_update, sha256_file,
                            tree_digest)

NOBODY = ["/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
POLKITD = "/usr/lib/polkit-1/polkitd"
RULES_DIR = "/etc/polkit-1/rules.d"
# Anyone may talk to anyone: the bus carries only pkexec's question to polkitd.
SYSTEM_BUS_CONF = """<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""
RULE = """polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.policykit.exec") { return polkit.Result.%s; }
});
"""


def can_run():
    if os.geteuid() != 0 or not os.environ.get("VORLU_ISOLATED"):
        return "needs root in the namespaces of isolate.sh"
    for tool in (NOBODY[0], "/usr/bin/pkexec", POLKITD, "/usr/bin/dbus-daemon"):
        if not os.access(tool, os.X_OK):
            return f"needs {tool}"
    return None


class UpdateAdminTest(UpdateTestCase):
    def setUp(self):
        why = can_run()
        if why:
            raise unittest.SkipTest(why)
        super().setUp()
        self.system_peers = []
        self.addCleanup(self.stop_system_peers)

    def stop_system_peers(self):
        for proc in reversed(self.system_peers):
            kill_process(proc)
        for path in (RULES_DIR, "/run/dbus"):
            subprocess.run(["umount", path], stderr=subprocess.DEVNULL)

    def start_polkit(self, result):
        """A system bus of the test's own at the standard address and polkitd with one rule for
        pkexec's action; both only in this test's mount namespace."""
        os.makedirs("/run/dbus", exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/run/dbus"], check=True)
        with open("/run/dbus/system.conf", "w") as f:
            f.write(SYSTEM_BUS_CONF)
        self.system_peers.append(subprocess.Popen(
            ["dbus-daemon", "--config-file=/run/dbus/system.conf", "--nofork"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        wait_for(lambda: os.path.exists("/run/dbus/system_bus_socket"), 10, "the system bus")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", RULES_DIR], check=True)
        with open(os.path.join(RULES_DIR, "10-vorlu-test.rules"), "w") as f:
            f.write(RULE % result)
        self.system_peers.append(subprocess.Popen(
            [POLKITD, "--no-debug"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True))

        def polkit_up():
            return subprocess.run(
                ["dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.freedesktop.PolicyKit1"],
                capture_output=True, text=True).stdout.strip().endswith("true")

        wait_for(polkit_up, 20, "polkitd on the system bus", interval=0.1)

    def install_prefix(self):
        """The 1.0.0 test build installed by root into a prefix of the test's own."""
        prefix = os.path.join(self.tmp, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--component",
                        f"update-test-{OLD_VERSION}"],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        return prefix

    def start_as_nobody(self, tmp_elsewhere=False):
        """The root-owned install started through its bin/ link by nobody, with a session bus,
        home and temporary folder of nobody's own; with `tmp_elsewhere` that folder lies on a
        file system of its own, as /tmp often does."""
        prefix = self.install_prefix()
        os.chmod(self.tmp, 0o755)
        for d in (self.home, self.runtime_dir):
            for root, dirs, files in os.walk(d):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.lchown(name, 65534, 65534)
        user_tmp = tempfile.mkdtemp(dir=self.tmp, prefix="nobody-tmp-")
        if tmp_elsewhere:
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", user_tmp], check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", user_tmp])
        os.chown(user_tmp, 65534, 65534)
        self.env["TMPDIR"] = user_tmp
        self.user_tmp = user_tmp
        # The session bus of the root test cannot be reached by nobody: one of nobody's own.
        kill_process(self.bus)
        read_fd, write_fd = os.pipe()
        self.bus = subprocess.Popen(
            NOBODY + ["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f.readline().strip()
        self.env["SHELL"] = "/bin/sh"
        self.offer()
        link = os.path.join(prefix, "bin", "vorlu-biz")
        self.start_app(*NOBODY[1:], link, binary=NOBODY[0])
        self.panel.wait_ready(timeout=60)
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        return prefix

    def test_granted_the_administrators_helper_updates_the_system_wide_install(self):
        self.check_granted_update(tmp_elsewhere=False)

    def test_granted_with_the_temporary_folder_on_another_file_system(self):
        # Nobody may make the temporary folders beside the program folder either: the helper
        # is asked at once.
        self.check_granted_update(tmp_elsewhere=True)

    def check_granted_update(self, tmp_elsewhere):
        self.start_polkit("YES")
        prefix = self.start_as_nobody(tmp_elsewhere)
        program_dir = os.path.join(prefix, "lib", "vorlu-biz")
        pid = self.app.pid

        self.panel.send("install_update")
        self.wait_restart()
        self.assertEqual(self.invoke_after_restart("app_info")["versionName"], NEW_VERSION)
        self.assertEqual(self.app.pid, pid)
        self.assertEqual(sha256_file(os.path.join(program_dir, "vorlu-biz")),
                         sha256_file(build_binary(NEW_VERSION)))
        # Still the administrator's: nobody cannot change what root installed.
        for path, *_ in tree_digest(program_dir):
            st = os.lstat(os.path.join(program_dir, path))
            self.assertEqual(st.st_uid, 0, path)
            self.assertEqual(st.st_mode & 0o022, 0, path)
        self.assertEqual(
            [n for n in os.listdir(os.path.dirname(program_dir)) if n.startswith(".vorlu-update-")],
            [])
        with open(f"/proc/{pid}/status") as f:
            self.assertIn("Uid:\t65534\t", f.read())
        self.assertEqual([n for n in os.listdir(self.user_tmp) if n.startswith(".vorlu-update-")],
                         [])

    def test_refused_the_install_is_left_as_it_was(self):
        self.start_polkit("NO")
        prefix = self.start_as_nobody()
        before = tree_digest(prefix)

        self.assertEqual(self.panel.reject_text("install_update", timeout=60),
                         "Authentication failed or was cancelled")
        self.assertEqual(tree_digest(prefix), before)
        self.assertEqual([n for n in os.listdir(self.user_tmp) if n.startswith(".vorlu-update-")],
                         [])
        self.assert_running()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)
        self.assertIn("failed to install the update: Authentication failed or was cancelled",
                      self.log_text())

    def test_the_helper_installs_nothing_but_the_signed_archive_it_reads(self):
        """The helper as pkexec would run it for nobody: a changed archive with the real
        signature, a tree the user unpacked, or a signed release for another processor is
        refused and the install left as it was."""
        prefix = self.install_prefix()
        program_dir = os.path.join(prefix, "lib", "vorlu-biz")
        before = tree_digest(prefix)
        tampered = os.path.join(self.tmp, "update.tar.gz")
        with open(tampered, "wb") as f:
            f.write(self.tampered)
        user_tree = os.path.join(self.tmp, "unpacked")
        os.makedirs(user_tree)
        install_program(build_binary(NEW_VERSION), user_tree)
        with open(build_binary(NEW_VERSION), "rb") as f:
            foreign, foreign_signature = pack_update(self.tmp, "aarch64",
                                                     program=for_another_processor(f.read()))
        foreign_archive = os.path.join(self.tmp, "aarch64.tar.gz")
        for archive, signature, error in (
                (tampered, self.signature, "The signature verification failed"),
                (user_tree, self.signature, "is not a file"),
                (foreign_archive, foreign_signature,
                 "The update holds no program `vorlu-biz` for this computer's processor")):
            with self.subTest(error):
                ran = subprocess.run(
                    [os.path.join(program_dir, "vorlu-biz"), "--install-update-as-administrator",
                     archive, signature, NEW_VERSION, program_dir],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual(ran.returncode, 1, ran.stderr)
                self.assertIn(error, ran.stderr)
                self.assertEqual(tree_digest(prefix), before)

    def test_the_helper_refuses_a_program_folder_another_user_could_move(self):
        """The genuine signed archive, but the prefix belongs to nobody, who could swap lib/ for
        a tree of their own between the helper's steps: refused before anything is read."""
        prefix = self.install_prefix()
        program_dir = os.path.join(prefix, "lib", "vorlu-biz")
        archive = os.path.join(self.tmp, "update.tar.gz")
        with open(archive, "wb") as f:
            f.write(self.archive)
        os.chown(prefix, 65534, 65534)
        before = tree_digest(prefix)
        ran = subprocess.run(
            [os.path.join(program_dir, "vorlu-biz"), "--install-update-as-administrator",
             archive, self.signature, NEW_VERSION, program_dir],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(ran.returncode, 1, ran.stderr)
        self.assertIn(f"Cannot update: {prefix} belongs to another user than the administrator",
                      ran.stderr)
        self.assertEqual(tree_digest(prefix), before)


class HelperArgumentTest(unittest.TestCase):
    def test_every_form_and_place_of_the_helper_argument_reaches_the_helper(self):
        # A form the helper does not take ("=") or its argument after another one: its usage
        # error, and never the desktop program (here without a display to show it on, and with
        # a home of its own where it would have begun its log).
        home = tempfile.mkdtemp(prefix="vorlu-helper-home-")
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY") and not k.startswith("XDG_")}
        env["HOME"] = home
        helper = "--install-update-as-administrator"
        request = ["/tmp/update.tar.gz", "U0lH", NEW_VERSION, "/usr/local/lib/vorlu-biz"]
        for args in ([helper + "=/tmp/update.tar.gz"],
                     ["--hidden", helper, *request],
                     ["vorlu-biz://call?phone=09123456789", helper, *request],
                     [*request, helper + "=/tmp/update.tar.gz"]):
            with self.subTest(args=args):
                ran = subprocess.run([APP_BINARY, *args], capture_output=True, text=True,
                                     timeout=30, env=env)
                self.assertEqual(ran.returncode, 2, ran.stderr)
                self.assertIn("usage: vorlu-biz --install-update-as-administrator ", ran.stderr)
                self.assertEqual(os.listdir(home), [])


if __name__ == "__main__":
    unittest.main()
