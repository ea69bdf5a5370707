"""One instance per user, with real processes of the program: a second launch hands over and
exits, and a socket left behind by a killed instance or another user does not block the next
start."""

import os
import pwd
import signal
import socket
import stat
import subprocess
import threading
import time
import unittest

from harness import APP_BINARY, APP_IDENTIFIER, BUILD_DIR, AppTest, Timeout, wait_for

SOCKET_PATH = "/tmp/" + APP_IDENTIFIER.replace(".", "_").replace("-", "_") + "_si.sock"
# A name in /tmp that is this user's by its form alone: another user may make it first.
GUESSABLE_PATH = SOCKET_PATH[:-len(".sock")] + f".{os.geteuid()}.sock"
SLOW_GUARD = os.path.join(BUILD_DIR, "tests", "libvorlu_slow_guard.so")
CALL_LINK = "vorlu-biz://call?phone=09123456789"


def remove_file_or_folder(path):
    if os.path.isdir(path) and not os.path.islink(path):
        os.rmdir(path)
    elif os.path.lexists(path):
        os.unlink(path)


class SingleInstanceTest(AppTest):
    @property
    def log_file(self):
        return os.path.join(self.data_dir, "logs", "vorlu.log")

    def read_log(self):
        with open(self.log_file, "rb") as f:
            return f.read()

    def launch_second(self, *args):
        """Starts the program again as a user would, but with no display to reach: a second
        launch that tried to open a window or a tray icon could not succeed quietly. Returns the
        finished process."""
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        return subprocess.run([APP_BINARY, *args], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=20)

    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                             text=True, timeout=10)
        return int(out.stdout.strip() or 0)

    def start_hidden_instance(self):
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.assertEqual(self.visible_main_windows(), [])
        wait_for(lambda: os.path.exists(self.log_file), 10, "the log file")

    def test_second_plain_launch_shows_the_running_window_and_exits(self):
        self.start_hidden_instance()
        log_before = self.read_log()

        second = self.launch_second()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual((second.stdout, second.stderr), (b"", b""))

        window = self.wait_main_window()
        wait_for(lambda: self.focused_window() == window, 10, "the main window to take focus")
        self.assertTrue(self.panel.evaluate("return document.hasFocus();"))
        self.assertEqual(self.visible_main_windows(), [window])
        self.assertEqual(self.read_log(), log_before, "the second launch wrote to the log")
        self.assert_running()

    def test_socket_of_a_killed_instance_is_replaced(self):
        self.start_hidden_instance()
        self.assertTrue(os.path.exists(SOCKET_PATH))
        killed = self.app
        os.killpg(killed.pid, signal.SIGKILL)  # the program and its web processes
        killed.wait(10)
        self.stop_app()
        self.assertTrue(os.path.exists(SOCKET_PATH), "a killed instance leaves its socket")
        stale_inode = os.stat(SOCKET_PATH).st_ino

        # A fresh panel page, so that its ready report is the new instance's.
        self.panel.stop()
        self.panel = None
        self.start_hidden_instance()
        self.assert_running()
        self.assertNotEqual(os.stat(SOCKET_PATH).st_ino, stale_inode)

        # The new socket answers: a second launch hands over to the new instance.
        second = self.launch_second()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.wait_main_window()

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_files_another_user_left_in_tmp_still_leave_one_program(self):
        # Another account ran the program here before: its socket stays at the path for good.
        # It has also made a folder at the name in /tmp that this user's guard could be guessed
        # to move to.
        as_nobody = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
        nobody = pwd.getpwnam("nobody")
        for path in (SOCKET_PATH, GUESSABLE_PATH):
            remove_file_or_folder(path)
            # The tests of this file share one /tmp: the next one starts without these.
            self.addCleanup(remove_file_or_folder, path)
        bind = "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])"
        subprocess.run(as_nobody + ["/usr/bin/python3", "-c", bind, SOCKET_PATH], cwd="/",
                       check=True, timeout=10)
        subprocess.run(as_nobody + ["/bin/mkdir", GUESSABLE_PATH], cwd="/", check=True, timeout=10)
        theirs = {path: os.lstat(path) for path in (SOCKET_PATH, GUESSABLE_PATH)}
        self.assertEqual({s.st_uid for s in theirs.values()}, {nobody.pw_uid})

        self.assertFalse(os.path.exists(self.data_dir), "the guard must make the data folder")
        self.start_hidden_instance()
        self.panel.listen("caller-id")
        second = self.launch_second(CALL_LINK)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual((second.stdout, second.stderr), (b"", b""))
        event = self.panel.wait_event("caller-id", timeout=10)[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "link"})
        own = os.lstat(os.path.join(self.data_dir, os.path.basename(SOCKET_PATH)))
        self.assertTrue(stat.S_ISSOCK(own.st_mode))
        self.assertEqual(own.st_uid, os.geteuid())

        for path, before in theirs.items():
            now = os.lstat(path)
            self.assertEqual((now.st_ino, now.st_uid), (before.st_ino, before.st_uid),
                             f"their file was replaced: {path}")
        self.assert_running()

    def test_link_handed_over_during_start_up_is_handled_once_the_program_is_up(self):
        # The first instance listens a while before it goes on building the program, so the
        # second launch, started as soon as the socket exists, hands over before any window does.
        self.start_app("--hidden", extra_env={"LD_PRELOAD": SLOW_GUARD,
                                              "VORLU_SLOW_LISTEN_MS": "300"})
        wait_for(lambda: os.path.exists(SOCKET_PATH), 10, "the single-instance socket")
        second = self.launch_second(CALL_LINK)
        self.assertEqual(second.returncode, 0, second.stderr)

        # bringToFront is on by default: the call brings the hidden window up.
        self.wait_main_window(timeout=15)
        wait_for(lambda: b"call delivered from link" in self.read_log(), 10,
                 "the call to be delivered")
        self.assert_running()

    def test_stalled_connections_hold_up_neither_hand_overs_nor_tasks(self):
        self.start_hidden_instance()
        self.panel.listen("caller-id")
        # More connections than the program has workers for its tasks, each sending a byte now
        # and then and never finishing, as a stuck or hostile program of this user might.
        stop = threading.Event()
        held = []
        for _ in range(2 * (os.cpu_count() or 8) + 8):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(SOCKET_PATH)
            held.append(s)

        def drip():
            while not stop.is_set():
                for s in held:
                    try:
                        s.send(b"x")
                    except OSError:
                        pass  # the program closed it
                stop.wait(1)

        dripper = threading.Thread(target=drip, daemon=True)
        dripper.start()
        try:
            time.sleep(0.5)  # let the program take them all in
            started = time.monotonic()
            self.assertIsNotNone(self.panel.call("check_update", timeout=5),
                                 "check_update got no answer")
            second = self.launch_second(CALL_LINK)
            self.assertEqual(second.returncode, 0, second.stderr)
            event = self.panel.wait_event("caller-id", timeout=5)[0]
            self.assertEqual(event["payload"], {"number": "09123456789", "source": "link"})
            self.assertLess(time.monotonic() - started, 8)
        finally:
            stop.set()
            dripper.join(5)
            for s in held:
                s.close()
        self.assert_running()

    def test_two_starts_over_a_stale_socket_leave_one_program(self):
        self.start_x()
        self.start_panel()
        # Each start takes a while between finding the socket stale and binding its own, as a
        # busy machine may make it: starts at the same moment always meet in between.
        env = dict(self.env, VORLU_SLOW_BIND_MS="200",
                   LD_PRELOAD=os.path.join(BUILD_DIR, "tests", "libvorlu_slow_guard.so"))
        for round_ in range(10):
            # A socket file that nobody listens on, as a crashed instance leaves it.
            if os.path.lexists(SOCKET_PATH):
                os.unlink(SOCKET_PATH)
            stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            stale.bind(SOCKET_PATH)
            stale.close()

            # Both wait at the same barrier, the end of a pipe, and start the program together.
            gate, release = os.pipe()
            starts = [subprocess.Popen(["sh", "-c", 'read _; exec "$0" --hidden', APP_BINARY],
                                       env=env, stdin=gate, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, start_new_session=True)
                      for _ in range(2)]
            os.close(gate)
            os.close(release)
            try:
                try:
                    wait_for(lambda: any(p.poll() is not None for p in starts), 10,
                             "one of the two starts to hand over")
                except Timeout:
                    self.fail(f"round {round_}: both starts became the running program")
                ended = [p for p in starts if p.poll() is not None]
                self.assertEqual(len(ended), 1, f"round {round_}: both starts ended")
                self.assertEqual(ended[0].returncode, 0)
                running = next(p for p in starts if p is not ended[0])
                # The one left is the running program: a third start hands over to it.
                third = subprocess.run([APP_BINARY], env=self.env, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=20)
                self.assertEqual(third.returncode, 0)
                self.assertIsNone(running.poll(), f"round {round_}: no program is left")
            finally:
                for p in starts:
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGKILL)
                    p.wait(10)


if __name__ == "__main__":
    unittest.main()
