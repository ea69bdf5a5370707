"""Receipt printing as the panel meets it: print_raw to a local TCP printer and through a queue
of a private cupsd, several jobs at once, bad Base64, and list_printers."""

import base64
import json
import os
import subprocess
import tempfile
import unittest

from harness import AppTest, wait_for
from print_peers import PrivateCups, TcpPrinter


def pattern(size, seed):
    return bytes((i * 31 + seed * 7 + (i >> 8)) & 0xFF for i in range(size))


class PrintingTest(AppTest):
    def setUp(self):
        super().setUp()
        self.printer = TcpPrinter()
        self.addCleanup(self.printer.close)

    def log_lines(self, needle):
        return [line for line in self.app_output().splitlines() if needle in line]

    def test_print_raw_sends_exactly_the_decoded_bytes(self):
        self.start_app()
        self.panel.wait_ready()
        data = pattern(70000, 1) + bytes(range(256))
        self.assertIsNone(self.panel.invoke(
            "print_raw", {"printer": self.printer.address, "base64": base64.b64encode(data).decode()}))
        jobs = self.printer.wait_jobs(1)
        self.assertEqual(len(jobs), 1)
        self.assertEqual(jobs[0], data)
        wait_for(lambda: self.log_lines(f"print {len(data)} bytes to {self.printer.address}"), 5,
                 "the print log record")

    def test_jobs_started_at_once_run_side_by_side(self):
        # The printer reads nothing until every job has connected, and each job is larger than
        # what the connection buffers take: the calls can only all finish when all of them run at
        # the same time. More jobs than the machine has processors, so that no fixed-size pool of
        # task threads can hold them all while they wait.
        count = min((os.cpu_count() or 1) + 2, 16)
        units = [base64.b64encode(bytes([i, 0xA5, 255 - i])).decode() for i in range(count)]
        repeats = (4 << 20) // 3
        printer = TcpPrinter(hold_until=count)
        self.addCleanup(printer.close)
        self.start_app()
        self.panel.wait_ready()
        answers = self.panel.evaluate(f"""
            const units = {json.dumps(units)};
            const calls = units.map(function (unit) {{
              return window.__VORLU__.invoke("print_raw", {{
                printer: {json.dumps(printer.address)}, base64: unit.repeat({repeats}) }})
                .then(function (v) {{ return {{ ok: true, value: v === undefined ? null : v }}; }},
                      function (e) {{ return {{ ok: false, error: String(e instanceof Error ? e.message : e) }}; }});
            }});
            return await Promise.all(calls);""", timeout=60)
        self.assertEqual(answers, [{"ok": True, "value": None}] * count)
        jobs = printer.wait_jobs(count)
        expected = sorted(bytes([i, 0xA5, 255 - i]) * repeats for i in range(count))
        self.assertEqual(len(jobs), count)
        self.assertTrue(sorted(jobs) == expected, "the jobs arrived changed")

    def test_bad_base64_answers_the_decoder_text_and_prints_nothing(self):
        self.start_app()
        self.panel.wait_ready()
        cases = [
            ("QQ", "Invalid padding"),
            ("QUJDR", "Invalid input length: 5"),
            ("QUJD\n", "Invalid symbol 10, offset 4."),
            ("QR==", "Invalid last symbol 82, offset 1."),
            ("QQ-_", "Invalid symbol 45, offset 2."),
        ]
        for text, error in cases:
            with self.subTest(base64=text):
                self.assertEqual(self.panel.reject_text(
                    "print_raw", {"printer": self.printer.address, "base64": text}), error)
        self.assertEqual(self.panel.reject_text(
            "print_raw", {"printer": self.printer.address, "base64": ""}), "nothing to print")
        self.assertEqual(self.printer.wait_jobs(1, timeout=0.5), [])
        # Only the empty text decoded, so it alone left a record.
        self.assertEqual(len(self.log_lines(" bytes to ")), 1, self.app_output())
        self.assertTrue(self.log_lines(f"print 0 bytes to {self.printer.address}"))


class PrintQueueTest(AppTest):
    """The program reaches the private cupsd through CUPS_SERVER in its environment."""

    def setUp(self):
        super().setUp()
        self.printer = TcpPrinter()
        self.addCleanup(self.printer.close)
        # cupsd's helpers run as lp: its folder must not lie under the test's private folder.
        self.cups = PrivateCups(tempfile.mkdtemp(prefix="vorlu-cups-", dir="/tmp"))
        self.addCleanup(self.cups.stop)

    def start(self):
        self.start_app(extra_env={"CUPS_SERVER": self.cups.socket})
        self.panel.wait_ready()

    def test_list_printers_marks_the_default_in_key_order(self):
        self.start()
        self.assertEqual(self.panel.invoke("list_printers"), [])
        self.cups.add_queue("Kitchen", self.printer)
        self.cups.add_queue("Office_Laser", self.printer)
        self.cups.set_default("Office_Laser")
        printers = self.panel.invoke("list_printers")
        self.assertEqual(printers, [{"name": "Kitchen", "isDefault": False},
                                    {"name": "Office_Laser", "isDefault": True}])
        self.assertEqual([list(p) for p in printers], [["name", "isDefault"]] * 2)

    def test_queue_job_arrives_unchanged_and_leaves_no_file(self):
        self.cups.add_queue("Receipts", self.printer)
        self.start()
        data = pattern(150000, 3)
        self.assertIsNone(self.panel.invoke(
            "print_raw", {"printer": "Receipts", "base64": base64.b64encode(data).decode()},
            timeout=30))
        jobs = self.printer.wait_jobs(1)
        self.assertEqual(len(jobs), 1, self.cups.log_text())
        self.assertTrue(jobs[0] == data, "the queue job arrived changed")
        self.assertEqual([n for n in os.listdir(self.tmp) if n.startswith("vorlu-receipt-")], [])
        # A queue that does not exist: the print command's own error, trimmed.
        probe = os.path.join(self.tmp, "probe.bin")
        with open(probe, "wb") as f:
            f.write(b"x")
        lp = subprocess.run(["/usr/bin/lp", "-d", "NoSuchQueue", "-o", "raw", probe],
                            env=self.cups.env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(lp.returncode, 0)
        self.assertEqual(self.panel.reject_text("print_raw", {"printer": "NoSuchQueue", "base64": "QQ=="}),
                         lp.stderr.strip())


if __name__ == "__main__":
    unittest.main()
