"""An update host that stalls or never stops sending, through the real program: checks pending on
a silent host hold up neither printing, nor a second launch's link, nor app_info, and do not add
threads per call; a download that stalls ends after the no-progress period (shortened in the
update test builds) and a later install works; an answer or an archive past 256 MiB is refused
without the program's memory growing by twice that."""

import base64
import os
import subprocess
import time
import unittest

from harness import wait_for
from print_peers import TcpPrinter
from update_support import (NEW_VERSION, OLD_VERSION, RELEASE_PATH, UpdateTestCase,
                            tree_digest)

NO_PROGRESS_SECONDS = int(os.environ.get("VORLU_UPDATE_TEST_NO_PROGRESS_SECONDS", "0"))
LIMIT = 268435456
CALL_LINK = "vorlu-biz://call?phone=09123456789"
# An endless body stops here all the same, so that a program that never refuses it cannot take
# the machine's memory: past twice the limit, which the program must not reach.
ENDLESS_GUARD = 2 * LIMIT + (16 << 20)


def proc_status(pid, key):
    """A number from /proc/PID/status: a count, or kB for memory."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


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


def announce(length):
    """Announces a body of `length` bytes and sends none of it."""
    def answer(handler, host):
        handler.send_response(200)
        handler.send_header("Content-Length", str(length))
        handler.end_headers()
        handler.wfile.flush()
        host.closing.wait()
    return answer


def endless(sent):
    """A body without a length that goes on until the reader stops reading; `sent` gets the
    bytes written."""
    def answer(handler, host):
        handler.send_response(200)
        handler.send_header("Connection", "close")
        handler.end_headers()
        block = b" " * (1 << 20)
        sent["bytes"] = 0
        try:
            while sent["bytes"] < ENDLESS_GUARD and not host.closing.is_set():
                handler.wfile.write(block)
                sent["bytes"] += len(block)
        except OSError:
            pass
        handler.close_connection = True
    return answer


@unittest.skipUnless(NO_PROGRESS_SECONDS, "no update test builds")
class UpdateStallTest(UpdateTestCase):
    def threads(self):
        return proc_status(self.app.pid, "Threads")

    def wait_answer(self, call_id, timeout):
        """The answer to the call `call_id` and the monotonic time it was seen."""
        answer = wait_for(lambda: self.panel.answer_to(call_id), timeout, "the answer")
        return answer, time.monotonic()

    def request_time(self, path, timeout=20):
        """When the host received its first request for `path`."""
        return wait_for(lambda: next((t for p, _, t in self.host.requests if p == path), None),
                        timeout, f"a request for {path}")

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

    def test_a_stalled_download_ends_and_a_later_install_works(self):
        self.offer("/download/stalled.tar.gz")
        self.host.route_to("/download/stalled.tar.gz", stall_after(self.archive))
        self.start_app(binary=self.exe)
        self.panel.wait_ready()
        before = tree_digest(self.install)

        stalled = self.panel.send("install_update")
        asked = self.request_time("/download/stalled.tar.gz", timeout=30)
        self.offer()  # whatever installs next gets the whole archive
        answer, ended = self.wait_answer(stalled, NO_PROGRESS_SECONDS + 30)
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

    def test_answers_and_archives_past_256_mib_are_refused(self):
        # The background loop's first check comes 15 s after start; it is let pass first, so
        # that no transfer of its own adds to the memory measured below.
        self.host.route(RELEASE_PATH, 204)
        self.start_app(binary=self.exe)
        self.panel.wait_ready()
        self.request_time(RELEASE_PATH, timeout=40)
        before = tree_digest(self.install)

        sent = {}
        cases = [
            ("an endless answer", "check_update", None, endless(sent),
             f"the update answer is larger than {LIMIT} bytes"),
            ("an endless archive", "install_update", "/download/endless.tar.gz", endless(sent),
             f"the update archive is larger than {LIMIT} bytes"),
            ("an archive announced one byte too large", "install_update",
             "/download/announced.tar.gz", announce(LIMIT + 1),
             f"the update archive is larger than {LIMIT} bytes"),
        ]
        for name, command, download, answer, error in cases:
            with self.subTest(name):
                sent.clear()
                if download is None:
                    self.host.route_to(RELEASE_PATH, answer)
                else:
                    self.host.route_to(download, answer)
                    self.offer(download)
                with open(f"/proc/{self.app.pid}/clear_refs", "w") as f:
                    f.write("5")  # the peak resident size starts again from now
                rss = proc_status(self.app.pid, "VmRSS")
                started = time.monotonic()
                self.assertEqual(self.panel.reject_text(command, timeout=NO_PROGRESS_SECONDS + 50),
                                 error)
                grown = (proc_status(self.app.pid, "VmHWM") - rss) * 1024
                self.assertLess(grown, 2 * LIMIT)
                if sent:  # the transfer stopped at the limit, give or take the socket buffers
                    self.assertLess(sent["bytes"], LIMIT + (64 << 20))
                else:  # refused on the announced length, before the no-progress period
                    self.assertLess(time.monotonic() - started, NO_PROGRESS_SECONDS)
        self.assertEqual(tree_digest(self.install), before)
        self.assertEqual(self.leftovers(), [])
        self.assert_running()
        self.assertEqual(self.panel.invoke("app_info")["versionName"], OLD_VERSION)


if __name__ == "__main__":
    unittest.main()
