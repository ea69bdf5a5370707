"""Caller ID through the real program: the panel's test command and the local HTTP endpoint,
with the main window brought to the front or left alone."""

import time
import unittest

from callerid_support import BAD_NUMBER, free_port, http_call, wait_listening, write_settings
from harness import AppTest


class TestCommandTest(AppTest):
    def test_test_command_delivers_without_showing_a_hidden_window(self):
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.panel.listen("caller-id")

        self.assertIsNone(self.panel.invoke("callerid_test", {"number": "۰۹۱۲ ۳۴۵ ۶۷۸۹"}))
        event = self.panel.wait_event("caller-id")[0]
        self.assertEqual(list(event["payload"].items()),
                         [("number", "09123456789"), ("source", "test")])
        # A test empties the last call first, so the same number right away is delivered again.
        self.panel.invoke("callerid_test", {"number": "09123456789"})
        self.panel.wait_event("caller-id", count=2)

        time.sleep(0.5)
        self.assertEqual(self.visible_main_windows(), [], "a test call showed the main window")

    def test_unusable_numbers_are_refused(self):
        self.start_app()
        self.panel.wait_ready()
        self.panel.listen("caller-id")
        self.assertEqual(self.panel.reject_text("callerid_test", {"number": "123"}), BAD_NUMBER)
        self.assertEqual(self.panel.reject_text("callerid_test", {"number": None}),
                         "invalid args `number` for command `callerid_test`: "
                         "invalid type: null, expected a string")
        # Nothing was emitted: the next good number is the first event the page sees.
        self.panel.invoke("callerid_test", {"number": "02112345678"})
        self.panel.wait_event("caller-id")
        time.sleep(0.3)
        self.assertEqual([e["payload"]["number"] for e in self.panel.events_named("caller-id")],
                         ["02112345678"])


class HttpSourceTest(AppTest):
    def start_with_http(self, bring_to_front):
        self.port = free_port()
        write_settings(self, {"callerId": {"source": "http", "httpPort": self.port,
                                           "bringToFront": bring_to_front}})
        self.start_app("--hidden")
        self.panel.wait_ready()
        self.panel.listen("caller-id")
        wait_listening(self.port)

    def test_a_call_reaches_the_page_and_brings_the_window_to_the_front(self):
        self.start_with_http(bring_to_front=True)
        self.assertEqual(self.visible_main_windows(), [])

        status, headers, body = http_call(self.port, "/call?Phone=09123456789")
        self.assertEqual((status, body), (400, b"number missing"))

        status, headers, body = http_call(self.port, "/call?phone=0912%20345%206789")
        self.assertEqual((status, body), (200, b"ok"))
        self.assertEqual(headers["content-type"], "text/plain; charset=UTF-8")
        self.assertEqual(headers["content-length"], "2")
        event = self.panel.wait_event("caller-id")[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "http"})
        self.wait_main_window(visible=True, timeout=10)
        self.assertEqual(len(self.panel.events_named("caller-id")), 1)

    def test_a_repeat_is_answered_but_not_delivered_and_a_hidden_window_can_stay_hidden(self):
        self.start_with_http(bring_to_front=False)
        for target in ("/call?phone=09123456789", "/x?number=9123456789", "/call?phone=02112345678"):
            status, _, body = http_call(self.port, target)
            self.assertEqual((status, body), (200, b"ok"), target)
        # Events come in order, so once the third is in, the repeat would have come before it.
        events = self.panel.wait_event("caller-id", count=2)
        time.sleep(0.3)
        self.assertEqual([e["payload"]["number"] for e in self.panel.events_named("caller-id")],
                         ["09123456789", "02112345678"])
        self.assertEqual(events[0]["payload"]["source"], "http")
        self.assertEqual(self.visible_main_windows(), [])


if __name__ == "__main__":
    unittest.main()
