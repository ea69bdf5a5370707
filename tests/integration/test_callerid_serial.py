"""Caller ID from a modem: a socat pseudo-terminal pair, the program on one side and the test
playing the modem on the other."""

import time
import unittest

from callerid_support import ModemPair, write_settings
from harness import AppTest


class SerialSourceTest(AppTest):
    def setUp(self):
        super().setUp()
        self.modem = ModemPair(self.tmp)
        self.addCleanup(self.modem.close)

    def test_modem_is_switched_on_and_its_caller_id_lines_reach_the_page(self):
        write_settings(self, {"callerId": {"source": "serial", "serialPort": self.modem.port,
                                           "baudRate": 9600, "bringToFront": False}})
        self.start_app()
        self.assertEqual(self.modem.read_until(b"\r"), b"AT+VCID=1\r")
        self.panel.wait_ready()
        self.panel.listen("caller-id")

        self.modem.send_lines("RING", "DATE = 0321", "TIME = 1405", "NMBR = 09123456789", "OK")
        event = self.panel.wait_event("caller-id")[0]
        self.assertEqual(event["payload"], {"number": "09123456789", "source": "serial"})

        # The date and time lines gave nothing: the next call is the second event, not the third.
        self.modem.send_lines("RING", "NUMBER=+989121112233")
        self.panel.wait_event("caller-id", count=2)
        time.sleep(0.3)
        self.assertEqual([e["payload"]["number"] for e in self.panel.events_named("caller-id")],
                         ["09123456789", "09121112233"])
        self.assertIn(f"caller id: listening on {self.modem.port} @ 9600", self.app_output())


if __name__ == "__main__":
    unittest.main()
