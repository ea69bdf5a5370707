"""The bridge under calls a panel should never make, through the real program: a call far
larger than any receipt, a call whose text cannot be read, and caller-ID events still on their way
when the panel's window moves on to a page of another origin."""

import json
import threading
import time
import unittest
import urllib.parse

from callerid_support import free_port, http_call, wait_listening, write_settings
from harness import PANEL_URL, AppTest, Timeout, wait_for

# The bound on one call (the bridge's frame bound), as the refusal names it.
MAX_CALL_BYTES = 32 * 1024 * 1024
TOO_LARGE = f"the call is larger than the bridge takes ({MAX_CALL_BYTES} bytes)"
UNREADABLE = "the call cannot be read as JSON text"


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM")


class CallBoundTest(AppTest):
    def test_a_huge_call_is_refused_without_taking_its_size_in_memory(self):
        self.start_app()
        self.panel.wait_ready()
        self.assertEqual(self.panel.invoke("get_autostart"), False)  # the page has its socket
        before = peak_memory_kib(self.app.pid)
        size = 100 * 1000 * 1000
        answer = self.panel.evaluate(f"""
            var base64 = "A".repeat({size});
            try {{
              await window.__VORLU__.invoke("print_raw", {{printer: "nowhere", base64: base64}});
              return "resolved";
            }} catch (e) {{
              return String(e);
            }}""", timeout=60)
        self.assertEqual(answer, TOO_LARGE)
        growth = (peak_memory_kib(self.app.pid) - before) * 1024
        self.assertLess(growth, 3 * size, f"peak memory grew by {growth} bytes")
        # The bridge goes on answering.
        self.assertEqual(self.panel.invoke("get_autostart"), False)
        self.assert_running()

    def test_a_call_that_cannot_be_read_gets_an_error_answer(self):
        self.start_app()
        self.panel.wait_ready()
        self.panel.listen("caller-id")
        # JSON.stringify writes a lone surrogate as the escape \\ud800, which no JSON reader of
        # Unicode text takes.
        self.assertEqual(self.panel.evaluate("""
            try {
              await window.__VORLU__.invoke("callerid_test", {number: "\\ud800"});
              return "resolved";
            } catch (e) {
              return String(e);
            }""", timeout=10), UNREADABLE)
        self.assertEqual(self.panel.invoke("callerid_test", {"number": "09123456789"}), None)
        self.panel.wait_event("caller-id")


class EventAddressTest(AppTest):
    ROUNDS = 6

    def navigate(self, url):
        """Sends the main window to `url` (served the test page by the same server) and waits
        until the page there has reported ready."""
        self.panel.call_kind({"kind": "eval",
                              "script": f"setTimeout(function () {{ location.href = {json.dumps(url)}; }}, 0);"
                                        " return null;"}, 10)
        self.panel._wait(lambda: next((r for r in self.panel.other_reports
                                       if r.get("kind") == "ready" and r.get("href") == url), None),
                         30, f"the page at {url}")

    def test_events_on_their_way_never_reach_a_foreign_page(self):
        port = free_port()
        write_settings(self, {"callerId": {"source": "http", "httpPort": port,
                                           "bringToFront": False}})
        self.start_app()
        self.panel.wait_ready()
        wait_listening(port)

        # Calls stream in, each with a number of its own (a repeat would be held back).
        stop = threading.Event()

        def stream():
            n = 0
            while not stop.is_set():
                n += 1
                try:
                    http_call(port, f"/call?phone=0912{n % 10000000:07d}")
                except OSError:
                    time.sleep(0.01)

        streamer = threading.Thread(target=stream, daemon=True)
        streamer.start()
        try:
            foreign = f"http://localhost:{urllib.parse.urlsplit(PANEL_URL).port}/?watch-events"
            for round_ in range(self.ROUNDS):
                self.panel.listen("caller-id")
                seen = len(self.panel.events_named("caller-id"))
                wait_for(lambda: len(self.panel.events_named("caller-id")) > seen + 3, 10,
                         "caller-id events at the panel")
                self.navigate(f"{foreign}&round={round_}")
                time.sleep(0.5)  # the calls go on while the foreign page is there
                self.navigate(f"{PANEL_URL}/?round={round_}")
        finally:
            stop.set()
            streamer.join(10)
        strays = [r for r in self.panel.other_reports if r.get("kind") == "stray-event"]
        self.assertEqual(strays, [], f"{len(strays)} events reached the foreign page")
        self.assert_running()


if __name__ == "__main__":
    unittest.main()
