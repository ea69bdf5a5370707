"""A silent or stalling update host, through the real program: checks pending on a host that
never answers hold up neither printing, nor a second launch's link, nor app_info, and add no
thread per call; a download that stalls after its headers ends after the no-progress period
(shortened in the update test builds) and a later install works. test_update_limits_slow.py
covers answers and archives past 256 MiB."""

import base64
import socket
import subprocess
import threading
import time
import unittest

from harness import wait_for
from print_peers import TcpPrinter
from update_support import (NEW_VERSION, NO_PROGRESS_SECONDS, OLD_VERSION, RELEASE_PATH,
                            UPDATE_PORT, UpdateTestCase, proc_status, tree_digest)

CALL_LINK = "vorlu-biz://call?phone=09123456789"


def never_answer(handler, host):
    """Takes the request and sends nothing until the host stops."""
    host.closing.wait()


def stall_after(data):
    """Sends the headers for `data` and its first kilobyte, then nothing."""
    def answer(handler, host):
        handler.send_response(200)
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        handler.wfile.write(data[:1024])
        handler.wfile.flush()
        host.closing.wait()
    return answer


@unittest.skipUnless(NO_PROGRESS_SECONDS, "no update test builds")
class UpdateStallTest(UpdateTestCase):
    def threads(self):
        return proc_status(self.app.pid, "Threads")

    def test_checks_pending_on_a_silent_host_hold_up_no_other_command(self):
        printer = TcpPrinter()
        self.addCleanup(printer.close)
        self.host.route_to(RELEASE_PATH, never_answer)
        self.start_app(binary=self.exe)
        self.panel.wait_ready()
        self.panel.listen("caller-id")
        job = {"printer": printer.address, "base64": base64.b64encode(b"receipt\n").decode()}
        # A first job sets up what printing keeps for the whole run, so that the count below
        # holds only what the pending checks add.
        self.assertIsNone(self.panel.invoke("print_raw", job))
        baseline = self.threads()

        self.panel.evaluate("""
            window.__checks = [];
            for (let i = 0; i < 64; i++) {
                window.__VORLU__.invoke("check_update", {}).then(
                    (v) => window.__checks.push({ok: true, value: v}),
                    (e) => window.__checks.push({ok: false, error: String(e)}));
            }
            return true;""")
        asked = self.request_time(RELEASE_PATH)
        time.sleep(0.5)  # the rest of the 64 reach the program

        started = time.monotonic()
        answer = self.panel.call("print_raw", job, timeout=2)
        self.assertIsNotNone(answer, "print_raw was not answered within 2 s")
        self.assertTrue(answer["ok"], answer)
        self.assertLess(time.monotonic() - started, 2)
        self.assertEqual(len(printer.wait_jobs(2, timeout=2)), 2)

        env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        second = subprocess.run([self.exe, CALL_LINK], env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        handed_over = time.monotonic()
        event = self.panel.wait_event("caller-id", timeout=2)[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "link"})
        self.assertLess(time.monotonic() - handed_over, 2)

        started = time.monotonic()
        self.assertEqual(self.panel.invoke("app_info", timeout=2)["versionName"], OLD_VERSION)
        self.assertLess(time.monotonic() - started, 2)

        # One thread waits on the host for all 64 at most, not one each.
        self.assertLess(self.threads(), baseline + 16)
        # All of that happened while the checks were still pending ...
        self.assertLess(time.monotonic() - asked, NO_PROGRESS_SECONDS)
        self.assertEqual(self.panel.evaluate("return window.__checks.length;"), 0)
        # ... and they end after the no-progress period with the client's error text.
        checks = wait_for(lambda: (lambda c: c if len(c) == 64 else None)(
            self.panel.evaluate("return window.__checks;")), NO_PROGRESS_SECONDS + 20,
            "the 64 checks to end", interval=0.5)
        self.assertGreaterEqual(time.monotonic() - asked, NO_PROGRESS_SECONDS - 1)
        errors = {c.get("error") for c in checks}
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("Operation too slow", errors.pop())
        self.assert_running()

    def test_a_host_that_never_starts_the_handshake_ends_a_check_after_the_period(self):
        # Takes each connection and sends nothing at all, not even its part of the TLS handshake.
        self.host.stop()
        listener = socket.create_server(("127.0.0.1", UPDATE_PORT))
        held = []

        def hold():
            while True:
                try:
                    held.append(listener.accept()[0])
                except OSError:
                    return
        threading.Thread(target=hold, daemon=True).start()

        def close():
            listener.shutdown(socket.SHUT_RDWR)
            listener.close()
            for s in held:
                s.close()
        self.addCleanup(close)
        self.start_app(binary=self.exe)
        self.panel.wait_ready()

        asked = time.monotonic()
        check = self.panel.send("check_update")
        answer = wait_for(lambda: self.panel.answer_to(check), NO_PROGRESS_SECONDS + 30,
                          "the check's answer")
        self.assertFalse(answer["ok"], answer)
        self.assertTrue(answer["error"].startswith("error sending request for url ("),
                        answer["error"])
        self.assertGreaterEqual(time.monotonic() - asked, NO_PROGRESS_SECONDS - 1)
        self.assertTrue(held, "the program never connected")
        self.assert_running()

    def test_a_stalled_download_ends_and_a_later_install_works(self):
        self.offer("/download/stalled.tar.gz")
        self.host.route_to("/download/stalled.tar.gz", stall_after(self.archive))
        self.start_app(binary=self.exe)
        self.panel.wait_ready()
        before = tree_digest(self.install)

        stalled = self.panel.send("install_update")
        asked = self.request_time("/download/stalled.tar.gz", timeout=30)
        # A second install asked for meanwhile joins the one in flight, and the other commands
        # are not held up by either.
        joined = self.panel.send("install_update")
        started = time.monotonic()
        self.panel.invoke("app_info", timeout=2)
        self.assertLess(time.monotonic() - started, 2)
        self.offer()  # whatever installs next gets the whole archive
        answer = wait_for(lambda: self.panel.answer_to(stalled), NO_PROGRESS_SECONDS + 30,
                          "the stalled install's answer")
        ended = time.monotonic()
        joined_answer = wait_for(lambda: self.panel.answer_to(joined), 10,
                                 "the joined install's answer")
        self.assertFalse(joined_answer["ok"], joined_answer)
        self.assertEqual(joined_answer["error"], answer["error"])
        self.assertEqual(self.host.paths().count("/download/stalled.tar.gz"), 1)
        self.assertFalse(answer["ok"], answer)
        self.assertTrue(answer["error"].startswith(
            f"error sending request for url ({self.host.url('/download/stalled.tar.gz')}): "),
            answer["error"])
        self.assertIn("Operation too slow", answer["error"])
        self.assertGreaterEqual(ended - asked, NO_PROGRESS_SECONDS - 1)
        self.assertEqual(tree_digest(self.install), before)
        self.assertEqual(self.leftovers(), [])
        self.assert_running()

        self.panel.send("install_update")
        self.wait_restart()
        self.assertEqual(self.invoke_after_restart("app_info")["versionName"], NEW_VERSION)


if __name__ == "__main__":
    unittest.main()
