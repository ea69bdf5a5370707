"""The second screen through the real program, on an X server with two monitors side by side:
DUMMY0 at 0,0 (the primary) and DUMMY1 at 1280,0, each 1280x1024."""

import json
import os
import subprocess
import time
import unittest

from fake_dbus import TrayUser
from harness import AppTest, PANEL_URL, wait_for

PRIMARY = (0, 0, 1280, 1024)
OTHER = (1280, 0, 1280, 1024)
SECOND_SCREEN = "\u0635\u0641\u062d\u0647\u0654 \u062f\u0648\u0645"
OPEN = "\u0628\u0627\u0632 \u06a9\u0631\u062f\u0646 Vorlu"
QUIT = "\u062e\u0631\u0648\u062c \u0627\u0632 Vorlu"


class DisplayTest(AppTest):
    private_bus = True  # the fake tray watcher owns a well-known name

    def setUp(self):
        super().setUp()
        self.tray = TrayUser(self.bus_address)
        self.addCleanup(self.tray.close)

    def focused_window(self):
        out = subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                             text=True, timeout=10)
        return int(out.stdout) if out.returncode == 0 else None

    def display_requests(self):
        return [r for r in self.panel.requests if r[0].startswith("/display")]

    def test_monitors_are_listed_in_order_with_the_primary_marked(self):
        self.start_app(monitors=2)
        self.panel.wait_ready()
        monitors = self.panel.invoke("list_monitors")
        self.assertEqual(monitors, [
            {"id": "DUMMY0@0,0", "name": "DUMMY0", "width": 1280, "height": 1024, "primary": True},
            {"id": "DUMMY1@1280,0", "name": "DUMMY1", "width": 1280, "height": 1024,
             "primary": False},
        ])
        for entry in monitors:
            self.assertEqual(list(entry), ["id", "name", "width", "height", "primary"])

    def test_open_move_and_close(self):
        self.start_app("--hidden", monitors=2)
        main_ready = self.panel.wait_ready()
        self.tray.click(OPEN)  # the user brings up the main window: it has the focus
        main = self.wait_main_window()
        wait_for(lambda: self.focused_window() == main, 10, "the main window's focus")

        # Without a monitor: full screen on the monitor that is not the primary. It does not
        # take the focus.
        self.assertIsNone(self.panel.invoke("open_display"))
        self.wait_display_window(OTHER)
        path, headers, _ = self.panel.wait_request("/display")
        self.assertEqual(path, "/display")
        self.assertEqual(headers.get("User-Agent"), main_ready["user_agent"])

        # The page in "display" has the bridge and may call the program's commands.
        display = self.panel.page("display")
        ready = display.wait_ready()
        self.assertEqual(ready["href"], PANEL_URL + "/display")
        self.assertTrue(ready["has_bridge"])
        self.assertEqual(display.invoke("app_info")["panelUrl"], PANEL_URL)
        self.assertEqual(display.invoke("list_monitors")[0]["id"], "DUMMY0@0,0")

        # Moves: to the named monitor, back on an id that names no monitor, and null = none.
        for monitor, where in (("DUMMY0@0,0", PRIMARY), ("gone@5,5", OTHER),
                               ("DUMMY0@0,0", PRIMARY), (None, OTHER)):
            self.assertIsNone(self.panel.invoke("open_display", {"monitor": monitor}))
            self.wait_display_window(where)
        self.assertIn("invalid type", self.panel.reject_text("open_display", {"monitor": 5}))
        self.assertEqual(len(self.display_requests()), 1, "a move loaded the page again")
        self.assertEqual(self.focused_window(), main, "the second screen took the focus")
        self.assertEqual(len(self.visible_main_windows()), 1)

        closed_at = time.monotonic()
        self.assertIsNone(self.panel.invoke("close_display"))
        self.assertIsNone(self.panel.invoke("close_display"))
        self.assertEqual(self.visible_display_windows(), [])
        self.assert_running()
        self.assertEqual(len(self.visible_main_windows()), 1, "closing it touched the main window")

        # Closed is gone: the next open creates it anew.
        self.assertIsNone(self.panel.invoke("open_display", {"monitor": "DUMMY0@0,0"}))
        self.wait_display_window(PRIMARY)
        self.panel.wait_request("/display", after=closed_at)

    def test_tray_item_opens_it_and_quit_leaves_it_out_of_the_window_state(self):
        # Quit in the tray, or its key pressed in the second screen (which takes no focus of
        # itself: it is given the focus first).
        def tray_quit(_display):
            self.tray.click(QUIT)

        def quit_key(display):
            subprocess.run(["xdotool", "windowfocus", "--sync", str(display)], env=self.env,
                           check=True, timeout=10)
            wait_for(lambda: self.focused_window() == display, 10, "the second screen's focus")
            subprocess.run(["xdotool", "key", "ctrl+q"], env=self.env, check=True, timeout=10)

        for start, quit in enumerate((tray_quit, quit_key), 1):
            with self.subTest(quit=quit.__name__):
                self.start_app(monitors=2)
                self.wait_main_window()
                self.panel.wait_ready(count=start)
                self.tray.click(SECOND_SCREEN)
                display = self.wait_display_window(OTHER)
                self.panel.page("display").wait_ready(count=start)

                quit(display)
                self.assertEqual(self.wait_exit(), 0, self.app_output())
                with open(os.path.join(self.config_dir, ".window-state.json"),
                          encoding="utf-8") as f:
                    self.assertEqual(list(json.load(f)), ["main"])
                self.stop_app()
                self.tray.watcher.forget_items()


if __name__ == "__main__":
    unittest.main()
