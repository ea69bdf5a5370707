"""isolate.sh, which every integration test runs in: the folders it keeps stay reachable inside,
the command's exit status comes out, and nothing of a run is left on the machine afterwards."""

import os
import subprocess
import tempfile
import unittest

ISOLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "isolate.sh")


def can_unshare():
    if os.geteuid() != 0:
        return False
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


@unittest.skipUnless(can_unshare(), "isolate.sh isolates nothing without root's namespaces")
class IsolateTest(unittest.TestCase):
    def run_isolated(self, keep, command):
        """Runs isolate.sh KEEP -- COMMAND with an empty /run of its own, as the machine's /run
        is shared with every other run; returns the run, its output lines and what /run holds
        afterwards (but mount's own record folder, /run/mount, which every machine has)."""
        script = ('mount -t tmpfs tmpfs /run && { "$@"; status=$?; } && '
                  'echo "run:$(ls -A /run | grep -vx mount | tr "\\n" " ")" && exit $status')
        env = {k: v for k, v in os.environ.items() if k != "VORLU_ISOLATED"}
        ran = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c", script, "sh",
             ISOLATE, *keep, "--", *command],
            capture_output=True, text=True, timeout=60, env=env)
        lines = ran.stdout.splitlines()
        left = lines[-1].removeprefix("run:").split() if lines else None
        return ran, lines[:-1], left

    def test_a_run_leaves_nothing_behind(self):
        with tempfile.TemporaryDirectory(dir="/tmp") as kept:
            with open(os.path.join(kept, "file"), "w") as f:
                f.write("kept\n")
            missing = os.path.join(kept, "gone")
            cases = [
                # keep, command, exit status, output
                ([kept], ["cat", os.path.join(kept, "file")], 0, ["kept"]),
                ([kept], ["sh", "-c", "ls -A /tmp | grep -vx " + os.path.basename(kept)
                          + "; exit 3"], 3, []),
                # A kept folder under /tmp that is not there: isolate.sh itself fails.
                ([missing], ["echo", "ran"], None, []),
            ]
            for keep, command, status, output in cases:
                with self.subTest(keep=keep, command=command):
                    ran, out, left = self.run_isolated(keep, command)
                    if status is None:
                        self.assertNotEqual(ran.returncode, 0, ran.stderr)
                    else:
                        self.assertEqual(ran.returncode, status, ran.stderr)
                    self.assertEqual(out, output, ran.stderr)
                    self.assertEqual(left, [], ran.stderr)


if __name__ == "__main__":
    unittest.main()
