"""Update answers and archives past 256 MiB, through the real program: an endless answer, an
endless archive and an archive whose announced length is past the limit are each refused with an
error text, the program's memory grows by less than twice the limit, and the install folder stays
as it was. test_update_stalls_slow.py covers silent and stalling hosts."""

import time
import unittest

from update_support import (NO_PROGRESS_SECONDS, OLD_VERSION, RELEASE_PATH, UpdateTestCase,
                            proc_status, tree_digest)

LIMIT = 268435456
# An endless body stops here all the same, so that a program that never refuses it cannot take
# the machine's memory: past twice the limit, which the program must not reach.
ENDLESS_GUARD = 2 * LIMIT + (16 << 20)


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
class UpdateLimitTest(UpdateTestCase):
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
