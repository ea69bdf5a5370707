"""The caller-ID port under a flood of idle connections that are opened again as soon as the
listener closes them, through the real program: callers that send their request at once are all
answered and delivered, and a caller whose request has begun to arrive is never closed to make
way for an idle connection."""

import json
import os
import socket
import subprocess
import sys
import unittest

from callerid_support import start_with_http_source
from harness import AppTest, wait_for

FLOOD = 2000
HERE = os.path.dirname(os.path.abspath(__file__))


def load_peer(*args, **popen_args):
    """callerid_load.py in a process of its own."""
    return subprocess.Popen([sys.executable, os.path.join(HERE, "callerid_load.py"), *args],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            **popen_args)


class ChurningFlood:
    """`count` idle connections in a process of its own, each opened again as soon as it is
    closed. It runs at the lowest priority: on a busy machine, a flood that took a processor
    from a caller between its connect and its request for long enough would make the listener
    close the caller as one that sends nothing."""

    def __init__(self, port, count):
        self.proc = load_peer("flood", str(port), str(count), preexec_fn=lambda: os.nice(19))
        if self.proc.stdout.readline().strip() != "ready":
            raise AssertionError("the flood did not start")

    def reopened(self, command="count"):
        """How many connections the flood has opened again so far."""
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        return int(self.proc.stdout.readline())

    def stop(self):
        if self.proc.poll() is None:
            self.reopened("stop")
            self.proc.wait(10)
        self.proc.stdin.close()
        self.proc.stdout.close()


class ChurnTest(AppTest):
    def test_callers_are_answered_under_a_churning_flood(self):
        port = start_with_http_source(self)
        self.panel.listen("caller-id")
        # A caller whose request has begun to arrive when the flood starts, and that sends the
        # rest once the listener has had to make way for many idle connections.
        slow = socket.create_connection(("127.0.0.1", port), timeout=10)
        slow.sendall(b"GET /call?phone=09130000000 HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        flood = ChurningFlood(port, FLOOD)
        numbers = [f"0912{i:07d}" for i in range(300)]
        try:
            # The listener has closed many idle connections to make way by now (and well within
            # the slow caller's 10 s to send its request).
            wait_for(lambda: flood.reopened() >= 1000, 8, "the flood to churn")
            try:
                slow.sendall(b"Connection: close\r\n\r\n")
                answer = b""
                while chunk := slow.recv(4096):
                    answer += chunk
            except OSError as e:
                answer = repr(e).encode()
            finally:
                slow.close()
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer)
            before = flood.reopened()
            out, _ = load_peer("call", str(port), *numbers).communicate(timeout=150)
            self.assertGreater(flood.reopened(), before, "the flood went on")
        finally:
            flood.stop()
        self.assertEqual(json.loads(out), [])
        self.panel.wait_event("caller-id", count=1 + len(numbers), timeout=20)
        delivered = [e["payload"]["number"] for e in self.panel.events_named("caller-id")]
        self.assertEqual(sorted(delivered), sorted(["09130000000", *numbers]))
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
