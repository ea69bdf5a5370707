"""The caller-ID port under a flood of idle connections, through the real program: the listener
keeps a bounded number of them, backs off when descriptors run out instead of spinning, and
neither the panel's bridge nor a real caller are locked out. Requests with large heads are
answered."""

import os
import resource
import socket
import time
import unittest

from callerid_support import http_call, start_with_http_source
from harness import AppTest, wait_for

FLOOD = 2000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process so far (all its threads)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def descriptor_limits(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return int(soft), int(hard)
    raise AssertionError("no descriptor limit")


class Flood:
    """`count` connections to the port that send nothing. The listener may close the ones it
    drops; they stay closed."""

    def __init__(self, port, count):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count + 100:
            resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 1000), hard))
        self.sockets = []
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            self.sockets.append(s)

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets = []


class FloodTest(AppTest):
    def start_with_http(self):
        self.port = start_with_http_source(self)

    def assert_idle_over(self, seconds, what):
        before = cpu_seconds(self.app.pid)
        time.sleep(seconds)
        used = cpu_seconds(self.app.pid) - before
        self.assertLess(used, 0.1 * seconds, f"the program used {used:.2f} s of CPU in "
                        f"{seconds} s {what}")

    def test_idle_connections_lock_out_neither_the_bridge_nor_a_caller(self):
        # The program starts with a soft descriptor limit below its hard one, as a desktop
        # session gives it, and raises it.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
        try:
            self.start_with_http()
        finally:
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertEqual(descriptor_limits(self.app.pid), (hard, hard))

        flood = Flood(self.port, FLOOD)
        try:
            self.assert_idle_over(5, "while 2,000 idle connections were open")
            self.panel.listen("caller-id")  # the page's first call
            status, _, body = http_call(self.port, "/call?phone=09123456789")
            self.assertEqual((status, body), (200, b"ok"))
            self.assertEqual(self.panel.wait_event("caller-id")[0]["payload"]["number"],
                             "09123456789")
            self.assertIn("versionName", self.panel.invoke("app_info"))
        finally:
            flood.close()
        self.assert_running()

    def test_the_bridge_heals_once_descriptors_are_free_again(self):
        self.start_with_http()
        # Leave the program a few descriptors more than it holds now: the flood uses them up.
        in_use = open_descriptors(self.app.pid)
        resource.prlimit(self.app.pid, resource.RLIMIT_NOFILE, (in_use + 30, in_use + 30))
        flood = Flood(self.port, FLOOD)
        try:
            wait_for(lambda: open_descriptors(self.app.pid) >= in_use + 25, 10,
                     "the flood to take the program's descriptors")
            # The page's first bridge call: no socket can be made for it now.
            call_id = self.panel.send("app_info")
            self.assert_idle_over(3, "while accepting failed for want of descriptors")
            self.assertIsNone(self.panel.answer_to(call_id))
        finally:
            flood.close()
        answer = self.panel._wait(lambda: self.panel.answers.get(call_id), 15,
                                  "the answer once descriptors were free")
        self.assertTrue(answer["ok"], answer)
        self.panel.listen("caller-id")
        status, _, _ = http_call(self.port, "/call?phone=09123456789")
        self.assertEqual(status, 200)
        self.panel.wait_event("caller-id")
        self.assert_running()


class LargeHeadTest(AppTest):
    def test_a_long_query_is_answered_and_an_oversized_head_gets_431(self):
        port = start_with_http_source(self, "--hidden")
        self.panel.listen("caller-id")

        padding = "x" * 20000
        status, _, body = http_call(port, f"/call?pad={padding}&phone=09123456789")
        self.assertEqual((status, body), (200, b"ok"))
        self.panel.wait_event("caller-id")
        status, _, body = http_call(port, f"/call?pad={padding}")
        self.assertEqual((status, body), (400, b"number missing"))

        # A head beyond any real request: an answer, not a reset.
        status, headers, _ = http_call(port, f"/call?phone=09120000000&pad={'y' * 100000}")
        self.assertEqual(status, 431)
        self.assertEqual(headers.get("connection"), "close")
        self.assertEqual(len(self.panel.events_named("caller-id")), 1)
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
