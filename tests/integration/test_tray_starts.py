"""The tray icon on every start: the item registers with a watcher that is already on the bus,
start after start."""

import os
import time
import unittest

from fake_dbus import StatusNotifierWatcher
from harness import AppTest

# VORLU_TRAY_STARTS sets another number, to measure how often a start misses.
STARTS = int(os.environ.get("VORLU_TRAY_STARTS", "30"))
# How long one start may take to register its item: the program's own retry comes after a few
# seconds, so a start that needs it still shows up well within this.
REGISTER_WITHIN = 12.0


class TrayEveryStartTest(AppTest):
    private_bus = True  # the fake watcher owns a well-known name

    def test_item_registers_at_every_start(self):
        watcher = StatusNotifierWatcher(self.bus_address)
        self.addCleanup(watcher.close)
        times, missed = [], []
        for start in range(STARTS):
            before = watcher.count()
            self.start_app("--hidden", panel=None)
            began = time.monotonic()
            registered = watcher.wait_count(before + 1, REGISTER_WITHIN)
            times.append(round(time.monotonic() - began, 2))
            if not registered:
                missed.append(start)
            self.assert_running()
            self.stop_app()
        self.assertEqual(missed, [], f"starts without a tray item; seconds to register: {times}\n"
                         + self.app_output()[-3000:])
        print(f"seconds to register, start by start: {times}")


if __name__ == "__main__":
    unittest.main()
